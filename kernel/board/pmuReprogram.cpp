#include "kernel/board/pmuReprogram.h"

#include <cstdio>
#include <cstring>

#include "kernel/board/pmuFirmware.h"
#include "kernel/board/pmuLink.h"
#include "platform/vx/taskLib.h"

volatile int WaitForPMUReset = 1;
int PMU_SRec_FauxSend = 0;

namespace {

constexpr int kAnswerSize = 2;
constexpr int kHeaderPostDelayMs = 150;
constexpr int kDataPostDelayMs = 10;
constexpr int kProgressLine = 40;
constexpr int kFinalRecordPause = 2;

char recordType(const char* line) { return line[1]; }

// One line sent once; true when the PMU accepted it.
bool sendSrecord(const char* line, int index, int verbose)
{
    char answer[kAnswerSize];
    int post = recordType(line) == '0' ? kHeaderPostDelayMs : kDataPostDelayMs;
    int result = pmuStringRequestDelay(line, answer, sizeof(answer), 0, post);
    if (result < 1) {
        printf("sendSrecord: SRec [%d] to PMU failed [status==%d]\n", index, result);
        return false;
    }
    char c = answer[0];
    if (c == '+' || c == '!' || c == 's') {
        if (verbose != 0) {
            printf("%c", c);
        }
        return true;
    }
    if (c == '#') {
        printf("SRec [%d] response indicates that the Download was corrupted: '%c' (== 0x%02x)\n", index, c,
               static_cast<unsigned char>(c));
    } else {
        printf("SRec [%d] response from the PMU was invalid: '%c' (== 0x%02x)\n", index, c,
               static_cast<unsigned char>(c));
    }
    return false;
}

// A refused line is sent again, up to kPmuSRecMaxTries in all; the final
// record is sent once (the PMU may be resetting already). False when the
// line was never accepted.
bool sendWithRetries(const char* line, int index, int verbose)
{
    for (int tries = 1;; ++tries) {
        if (sendSrecord(line, index, verbose)) {
            return true;
        }
        if (recordType(line) == '9') {
            printf("\nNOT Retrying S%c-record [%d]\n", recordType(line), index);
            return true;
        }
        if (tries >= kPmuSRecMaxTries) {
            printf("\nS%c-record [%d] refused %d times ... Abandoning the PMU download\n", recordType(line), index,
                   tries);
            return false;
        }
        printf("\nRetry S%c-record [%d]\n", recordType(line), index);
    }
}

void progress(const char* line, int index)
{
    if (index % kProgressLine == 0) {
        printf("\n[%3d]: ", index);
    }
    printf(".\b");
    if (recordType(line) == '9') {
        printf("!\n...Sending Final (S9) Record ... PMU-reboot should follow...\n");
        vx::taskDelay(kFinalRecordPause);
    }
}

bool enterDownload()
{
    char answer[kAnswerSize];
    int result = pmuStringRequest("F", answer, sizeof(answer));
    if (result < 1 || answer[0] != 'f') {
        printf("Read of reprogram command response from the PMU was invalid (%d) '%c'\n", result,
               result > 0 ? answer[0] : ' ');
        return false;
    }
    return true;
}

} // namespace

int pmuReprogramImage(const char* const* lines, int verbose)
{
    if (lines == nullptr) {
        printf("PMU Cannot be Programmed from NULL SRecord List");
        return -1;
    }
    if (!enterDownload()) {
        return -1;
    }
    printf("PMU is now in Failsafe Mode...Starting S-Record Dump:\n");
    for (int i = 0; lines[i] != nullptr; ++i) {
        if (PMU_SRec_FauxSend != 0) {
            printf("Faux SRec [%03d]: %s\n", i, lines[i]);
            continue;
        }
        if (verbose != 0) {
            progress(lines[i], i);
        }
        if (!sendWithRetries(lines[i], i, verbose)) {
            return -1;
        }
    }
    printf("The PMU has been reprogrammed! ... Waiting for the inevitable Reset\n");
    while (WaitForPMUReset != 0) {
        vx::taskDelay(1);
    }
    printf("No Longer Waiting for PMU Reset\n");
    return 0;
}

int pmuReprogram(int verbose) { return pmuReprogramImage(Pmu_DVT_Firmware, verbose); }

int reprogramPmu(int verbose) { return pmuReprogram(verbose); }

namespace {

// A console download that does not wait for the reset.
int downloadNoWait(const char* const* lines, int verbose)
{
    int saved = WaitForPMUReset;
    WaitForPMUReset = 0;
    int result = pmuReprogramImage(lines, verbose);
    WaitForPMUReset = saved;
    return result;
}

} // namespace

int pmuKick(int verbose) { return downloadNoWait(Pmu_Kick, verbose); }
int pmuErase(int verbose) { return downloadNoWait(Pmu_Erase, verbose); }
