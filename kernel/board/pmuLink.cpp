#include "kernel/board/pmuLink.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "kernel/board/pmuNumbers.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/rtpLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

char PMUDevName[kPmuDevNameSize] = "/tyCo/2";
int pmu_fd_kernel = 0;
int pmu_fd_other = 0;
int pmu_fd = 0;
SEM_ID pmu_chat_mutex = nullptr;
UINT32 PMU_LastResponseTick = 0;

int pmuMaxRetry = 3;
int PMU_WriteDelay = 2;
int PMU_NeedGate = 0;
int PMU_HasGate = 0;
int PMU_Log_Enable = 0;
int PMU_Show_Recv_Bytes = 0;
int PMU_Show_Recv_Bytes_Always = 0;
int PMUDebugDebug = 0;

namespace {

constexpr int kOpenFlags = O_RDWR | O_SYNC | O_NONBLOCK;
constexpr int kFlushPiece = 64;
constexpr int kSemNagSeconds = 5;
constexpr int kSemBoundSeconds = 1;
constexpr int kGateNagTicks = 300;

thread_local int tBoundedWaits = 0;
// Set once a bounded wait found no mutex: later ones do not wait again.
std::atomic<bool> gWentOnWithoutMutex{false};

// Made by another task at start-up: read as it publishes it.
SEM_ID madeMutex() { return __atomic_load_n(&pmu_chat_mutex, __ATOMIC_ACQUIRE); }

bool mutexWithinBound()
{
    if (!gWentOnWithoutMutex.load()) {
        const int ticks = kSemBoundSeconds * vx::sysClkRateGet();
        for (int waited = 0; madeMutex() == nullptr && waited < ticks; ++waited) {
            vx::taskDelay(1);
        }
    }
    if (madeMutex() != nullptr) {
        return true;
    }
    if (!gWentOnWithoutMutex.exchange(true)) {
        printf("Trying to Take PMU Sem ... which has not been created (%d second): Proceeding without the PMU\n",
               kSemBoundSeconds);
    }
    return false;
}

// Waits until the mutex exists: without limit, saying so every few
// seconds, or under a bounded wait for its bound. False when it still does
// not exist.
bool mutexMade()
{
    if (tBoundedWaits > 0) {
        return mutexWithinBound();
    }
    while (madeMutex() == nullptr) {
        printf("Trying to Take PMU Sem ... which has not been created (WAIT_FOREVER)\n");
        vx::taskDelay(kSemNagSeconds * vx::sysClkRateGet());
    }
    return true;
}

// The descriptor of the calling program: a process's tasks cannot use the
// kernel's descriptors.
int& callerFd() { return vx::rtpIdSelf() == 0 ? pmu_fd_kernel : pmu_fd_other; }

int msToTicks(int ms)
{
    int rate = vx::sysClkRateGet();
    return (ms * rate + 999) / 1000;
}

// The end of an exchange: the channel closed and the mutex given back.
int exchangeEnd(int result)
{
    pmuDeviceClose();
    pmuSemGive();
    return result;
}

void showReceived(const char* reply, int length)
{
    printf("PMU-SRDO: Response has been Read: \"%s\"\n", reply);
    for (int i = 0; i < length; ++i) {
        printf("0x%02x ", static_cast<unsigned char>(reply[i]));
    }
    printf("\n");
    PMU_Show_Recv_Bytes = PMU_Show_Recv_Bytes_Always;
}

// The command and its NUL, written again after a failure; false after more
// than pmuMaxRetry failures.
bool writeCommand(const char* command)
{
    int length = static_cast<int>(strlen(command)) + 1;
    for (int failures = 0;;) {
        int written = pmuWriteBuff(command, length);
        if (written == length) {
            return true;
        }
        printf("PMU Write Failed: Err == %d\n", written);
        if (++failures > pmuMaxRetry) {
            printf("PMU Retry Count (%d) Exceeded ... Aborting\n", pmuMaxRetry);
            return false;
        }
    }
}

// Reads what waits into the reply (one byte kept for the terminator); an
// answer longer than that is cut and the rest discarded.
int readAnswer(char* reply, int replyLength, int available)
{
    int room = replyLength - 1;
    int length = available;
    if (available > room) {
        printf("PMU read longer than buffer: avail=%d, length=%d\n", available, replyLength);
        length = room;
    }
    int got = pmuReadBuff(reply, length);
    if (got < 0) {
        return got;
    }
    reply[got] = '\0';
    if (available > room) {
        int flushed = pmuFlush();
        if (flushed != 0) {
            printf("PMU flush after long read failed, status=%d\n", flushed);
        }
    }
    return got;
}

} // namespace

int pmuSemCreate()
{
    if (pmu_chat_mutex != nullptr) {
        return 0;
    }
    SEM_ID made = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE);
    __atomic_store_n(&pmu_chat_mutex, made, __ATOMIC_RELEASE);
    if (made == nullptr) {
        printf("CANNOT Create PMU Mutex ... Proceeding at Risk\n");
        return -1;
    }
    return 0;
}

int pmuSemTake(int giveUp)
{
    if (!mutexMade()) {
        return 0;
    }
    if (vx::semTake(pmu_chat_mutex, vx::sysClkRateGet()) == OK) {
        return 1;
    }
    if (giveUp != 0) {
        return 0;
    }
    printf("Still WAITing for PMU Sem\n");
    vx::taskDelay(1);
    (void)vx::semTake(pmu_chat_mutex, WAIT_FOREVER); // a mutex that exists is had in the end
    printf("DONE  WAITing for PMU Sem\n");
    return 1;
}

void pmuSemGive() { (void)vx::semGive(pmu_chat_mutex); }

PmuBoundedWait::PmuBoundedWait() { ++tBoundedWaits; }

PmuBoundedWait::~PmuBoundedWait() { --tBoundedWaits; }

int pmuDeviceNameSet(const char* name)
{
    if (name == nullptr || strlen(name) >= sizeof(PMUDevName)) {
        return -1;
    }
    strcpy(PMUDevName, name);
    return 0;
}

int pmuDeviceOpen()
{
    int& fd = callerFd();
    if (fd == 0) {
        int opened = vx::open(PMUDevName, kOpenFlags);
        if (opened < 0) {
            printf("PMU serial port device open failed: errno == 0x%08x\n", static_cast<unsigned>(errno));
            pmu_fd = 0;
            return -1;
        }
        fd = opened;
        pmu_fd = fd;
        (void)pmuFlush(); // what waited belongs to no command of ours
    }
    pmu_fd = fd;
    return 0;
}

void pmuDeviceClose()
{
    int& fd = callerFd();
    if (fd != 0) {
        (void)vx::close(fd);
    }
    fd = 0;
    pmu_fd = 0;
}

int pmuCharCount(int* count)
{
    if (vx::ioctl(pmu_fd, FIONREAD, count) != OK) {
        printf("PMU serial port device ioctl failed, errno = 0x%08x\n", static_cast<unsigned>(errno));
        return -1;
    }
    return 0;
}

int pmuReadBuff(char* buffer, int length)
{
    ssize_t got = vx::read(pmu_fd, buffer, static_cast<size_t>(length));
    if (got < 0) {
        printf("PMU serial port device READ failed, errno = 0x%08x\n", static_cast<unsigned>(errno));
    }
    return static_cast<int>(got);
}

int pmuWriteBuff(const char* data, int length)
{
    int written = 0;
    for (; written < length; ++written) {
        if (written > 0) {
            pmuFixedDelay(PMU_WriteDelay);
        }
        if (vx::write(pmu_fd, data + written, 1) != 1) {
            printf("PMU serial port device WRITE failed, errno = 0x%08x\n", static_cast<unsigned>(errno));
            return -1;
        }
    }
    pmuGate();
    return written;
}

int pmuWriteCmd(char command)
{
    const char text[2] = {command, '\0'};
    return pmuWriteBuff(text, 2);
}

int pmuFlush()
{
    if (pmu_fd == 0) {
        // Outside an exchange: the channel is opened (which flushes it) for this.
        if (pmuSemTake(0) == 0) {
            return -1;
        }
        int opened = pmuDeviceOpen();
        return exchangeEnd(opened);
    }
    for (;;) {
        int count = 0;
        if (pmuCharCount(&count) != 0) {
            return -1;
        }
        if (count == 0) {
            break;
        }
        char discard[kFlushPiece];
        (void)vx::read(pmu_fd, discard, sizeof(discard)); // discarded either way
    }
    pmuDelayFromNow();
    return 0;
}

void pmuDelayFromNow() { PMU_LastResponseTick = static_cast<UINT32>(vx::tickGet()); }

void pmuDelay(int ticks)
{
    if (PMU_LastResponseTick == 0) {
        pmuDelayFromNow();
    }
    for (;;) {
        UINT32 passed = static_cast<UINT32>(vx::tickGet()) - PMU_LastResponseTick;
        if (static_cast<int>(passed) >= ticks) {
            return;
        }
        vx::taskDelay(ticks - static_cast<int>(passed));
    }
}

// A short pause of `count` steps of a fixed busy loop.
void pmuFixedDelay(int count)
{
    constexpr int kLoopsPerStep = 100;
    volatile int spin = 0;
    for (int i = 0; i < count * kLoopsPerStep; ++i) {
        spin = spin + 1;
    }
}

void pmuGate()
{
    if (PMU_NeedGate == 0) {
        return;
    }
    for (int waited = 0; PMU_HasGate == 0; ++waited) {
        if (waited % kGateNagTicks == 0) {
            printf("Waiting for Gaiting: (Please type 'PMU_HasGate = 1')\n");
        }
        vx::taskDelay(1);
    }
    PMU_HasGate = 0;
}

int pmuStringRequestDelayOnce(const char* command, char* reply, int replyLength, int preDelayMs, int postDelayMs)
{
    if (pmuSemTake(0) == 0) {
        return kPmuNoAnswer;
    }
    if (PMU_Log_Enable != 0) {
        printf("PMUCmd: \"%s\" --> ", command);
    }
    if (pmuDeviceOpen() != 0) {
        pmuSemGive();
        return kPmuNoAnswer;
    }
    pmuDelay(msToTicks(preDelayMs));
    if (!writeCommand(command)) {
        (void)pmuFlush();
        return exchangeEnd(kPmuWriteFailed);
    }
    pmuDelayFromNow();
    pmuDelay(msToTicks(postDelayMs));
    int available = 0;
    if (pmuCharCount(&available) != 0 || available == 0) {
        return exchangeEnd(kPmuNoAnswer);
    }
    int got = readAnswer(reply, replyLength, available);
    if (got < 0) {
        printf("PMU Read Failed: Err == %d\n", got);
        (void)pmuFlush();
        return exchangeEnd(kPmuReadFailed);
    }
    if (PMU_Log_Enable != 0) {
        printf("\"%s\"\n", reply);
    }
    if (PMU_Show_Recv_Bytes != 0) {
        showReceived(reply, got);
    }
    pmuDelayFromNow();
    return exchangeEnd(got);
}

int pmuStringRequestDelay(const char* command, char* reply, int replyLength, int preDelayMs, int postDelayMs)
{
    if (command == nullptr || command[0] == '\0') {
        return kPmuNoCommand;
    }
    memset(reply, 0, static_cast<size_t>(replyLength));
    int result = kPmuWriteFailed;
    for (int attempt = 0; attempt < pmuMaxRetry; ++attempt) {
        result = pmuStringRequestDelayOnce(command, reply, replyLength, preDelayMs, postDelayMs);
        if (result >= 0 || result == kPmuWriteFailed) {
            break;
        }
    }
    if (result > 0 && reply[0] == '?') {
        return kPmuUnknownCommand;
    }
    return result;
}

int pmuStringRequest(const char* command, char* reply, int replyLength)
{
    return pmuStringRequestDelay(command, reply, replyLength, kPmuPreDelayMs, kPmuPostDelayMs);
}

int pmuInfoRequest(char letter, char* reply, int replyLength)
{
    char own[kPmuReplySize];
    if (reply == nullptr) {
        reply = own;
        replyLength = sizeof(own);
    }
    const char command[2] = {letter, '\0'};
    return pmuStringRequest(command, reply, replyLength);
}

int pmuCmdGeneric(const char* command, int verbose)
{
    char reply[kPmuReplySize];
    if (verbose != 0) {
        printf("\"%s\" --> ", command);
    }
    int result = pmuStringRequest(command, reply, sizeof(reply));
    if (verbose != 0) {
        if (result == kPmuUnknownCommand) {
            printf("Unknown PMU Command\n");
        } else {
            printf("\"%s\"\n", reply);
        }
    }
    return result;
}

int pmuCmd(const char* command) { return pmuCmdGeneric(command, 0); }

int pmuDebug(const char* command, int flags, int* pValue)
{
    if (command == nullptr) {
        printf("pmuDebug <string> [, lox [, pVal] ]\n");
        return -1;
    }
    if ((PMUDebugDebug & 1) != 0) {
        printf("%s(\"%s\", 0x%02x, (0x%08x) == 0x%08x)\n", "pmuDebug", command, static_cast<unsigned>(flags),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(pValue)),
               static_cast<unsigned>(pValue != nullptr ? *pValue : 0));
    }
    char text[kPmuDebugReplySize] = {};
    strncpy(text, command, sizeof(text) - 1);
    int position = flags & kPmuDebugPosMask;
    int numFlags = flags & kPmuDebugHex ? kPmuNumHex : 0;
    constexpr int kDigitsRoom = 12;
    if (position >= 1 && pValue != nullptr && position + kDigitsRoom < static_cast<int>(sizeof(text))) {
        int length = commNum2Ascii(text + position, 0, numFlags, *pValue);
        text[position + length] = '\0';
    }
    if (position == 0) {
        const char* dot = strchr(text, '.');
        position = dot != nullptr ? static_cast<int>(dot - text) : 0;
    }
    if (pValue == nullptr) {
        printf("PMU Debug Cmd: \"%s\" --> ", text);
    }
    char reply[kPmuDebugReplySize];
    int result = pmuStringRequest(text, reply, sizeof(reply));
    if (result < 1) {
        printf("Attempt to Send PMU Debug Cmd \"%s\" has Failed (%d)\n", text, result);
        (void)pmuFlush();
        return result;
    }
    if (reply[0] != text[0]) {
        printf("Unexpected Response to PMU Debug Cmd \"%s\": \"%s\"\n", text, reply);
        return -1;
    }
    if (pValue == nullptr) {
        printf(" \"%s\"\n", reply);
        return 0;
    }
    if (position >= 1 && position < result) {
        (void)numConvert(1, reply + position, 0, numFlags, pValue); // no digits leave the value as it was
    }
    return 0;
}
