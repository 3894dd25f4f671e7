/*
 * Serves the operating system's board hooks by working on SoC registers directly and by calling
 * the SoC support library. The reset path drains the DRAM unit, prints and flushes a message,
 * waits, and only then resets. Polled output hands characters one by one to the serial driver and
 * prints nothing while printf_ok is 0.
 */
#include "kernel/board/bspCore.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "kernel/board/boardIdentification.h"
#include "kernel/board/sysDelay.h"
#include "platform/board/regBus.h"
#include "platform/board/socHal.h"
#include "platform/vx/intLib.h"
#include "platform/vx/physMem.h"
#include "platform/vx/ttyLib.h"

char sysModelStr[kSysModelSize];
UINT32 sdramSize = vx::kDramSize;
int printf_ok = 0;

namespace {

constexpr UINT32 kIntSourceControl = 0xD0020B00;
constexpr UINT32 kIntSourceMaskBits = 0x0F0F;
constexpr UINT32 kDramDlbControl = 0xD0001710;
constexpr UINT32 kDramDlbEnable = 0xD000170C;
constexpr UINT32 kDramDlbEnableBit = 1u << 9;
constexpr UINT32 kDrainBit = 1u << 16;
constexpr int kPollChannels = 4;
constexpr int kPollBaud = 115200;
constexpr int kResetDelayMs = 20;

std::atomic<int> procNum{0};

// Sets the one bit and keeps the register's others. Both DLB routines call it last, after writing
// the control register.
void setDlbEnable() { vx::write32(kDramDlbEnable, vx::read32(kDramDlbEnable) | kDramDlbEnableBit); }

// Offers a character to the channel until it stops asking to try again.
void pollOut(SIO_CHAN* channel, char c)
{
    // Spins without a timeout while the driver answers EAGAIN; any other result, an error
    // included, ends the wait.
    while (vx::sioPollOutput(channel, c) == EAGAIN) {}
}

} // namespace

const char* sysModel()
{
    char board[32];
    vx::mvBoardNameGet(board, sizeof(board));
    // The low two bits of the device id register choose the revision: 0 and 1 give A0, 2 and 3
    // give B0.
    const char* revision = (vx::read32(kSocDeviceIdRegister) & 0x3) < 2 ? " CPU Revision A0" : " CPU Revision B0";
    snprintf(sysModelStr, sizeof(sysModelStr), "Marvell Sheeva 88SV584x, Board= %s ARMARCH%s LE core SMP mode%s", board,
             "V7", revision);
    return sysModelStr;
}

const char* sysBspRev() { return "2.1.1"; }

char* sysPhysMemTop()
{
    // The size serves as an address, which takes DRAM to start at 0. The static fixes the result
    // at the first call, so a later change to sdramSize is not seen.
    static char* top = reinterpret_cast<char*>(static_cast<uintptr_t>(sdramSize));
    return top;
}

char* sysMemTop()
{
    static char* top = sysPhysMemTop() - kSysReservedTop;
    return top;
}

void sysToMonitor(int startType)
{
    drDrainDLB();
    printf("sysToMonitor is Calling mvBoardReset() with type %d, intContext=%s\n", startType,
           vx::intContext() ? "TRUE" : "FALSE");
    fflush(stdout);
    sysMsDelay(kResetDelayMs);
    vx::mvBoardReset(startType);
}

int sysProcNumGet() { return procNum.load(); }

void sysProcNumSet(int number) { procNum.store(number); }

int isBootrom() { return 0; }

int usrNetworkInit2() { return 1; }

void fppShowInit() {}

int mvConsoleTtyGet() { return 0; }

// Failure is ERROR cast to a pointer, not null, so callers must compare with ERROR.
void* bspSerialChanGet(int) { return reinterpret_cast<void*>(ERROR); }

void interCoreSetTime() {}

void ReportDateAndFeatures() {}

int setPCIBurstSize(UINT32) { return 0; }

void maskAllInt()
{
    for (UINT32 source = 0; source < kSocInterruptSources; ++source) {
        // Registers are 4 bytes apart: source 115, the last, is at 0xD0020B00 + 0x1CC =
        // 0xD0020CCC.
        UINT32 address = kIntSourceControl + 4 * source;
        vx::write32(address, vx::read32(address) & ~kIntSourceMaskBits);
    }
}

void drConfigDLB()
{
    vx::write32(kDramDlbControl, vx::read32(kDramDlbControl) | 0xFFFF0000u);
    setDlbEnable();
}

void drDrainDLB()
{
    // Keeps the low half and sets the high half to 1: 0xFFFF1234 becomes 0x00011234.
    vx::write32(kDramDlbControl, (vx::read32(kDramDlbControl) & 0x0000FFFFu) | kDrainBit);
    setDlbEnable();
}

void sysPrintPollInit()
{
    for (int channel = 0; channel < kPollChannels; ++channel) {
        SIO_CHAN* chan = vx::sysSerialChanGet(channel);
        if (chan != nullptr) {
            vx::sioIoctl(chan, SIO_BAUD_SET, reinterpret_cast<void*>(kPollBaud));
        }
    }
}

int sysPrintfPoll(const char* text, size_t length, int channel)
{
    SIO_CHAN* chan = vx::sysSerialChanGet(channel);
    if (!printf_ok || chan == nullptr || text == nullptr) {
        return OK;
    }
    for (size_t i = 0; i < length; ++i) {
        pollOut(chan, text[i]);
        if (text[i] == '\n') {
            pollOut(chan, '\r');
        }
    }
    return OK;
}

int sysLogPoll(const char* format, _Vx_usr_arg_t a1, _Vx_usr_arg_t a2, _Vx_usr_arg_t a3, _Vx_usr_arg_t a4,
               _Vx_usr_arg_t a5, _Vx_usr_arg_t a6)
{
    vx::mvOsVxwPrintf(format, a1, a2, a3, a4, a5, a6);
    return OK;
}
