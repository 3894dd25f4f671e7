// The serial link to the power-management microcontroller (PMU) on
// "/tyCo/2": short text commands ended by a NUL, each answered by a short
// text. One exchange at a time system-wide under `pmu_chat_mutex`, with
// pacing delays before a command and before its answer is read, and
// retries of a failed write.
#pragma once

#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

// Results of an exchange: a positive number is the answer's length.
constexpr int kPmuNoAnswer = -1;
constexpr int kPmuWriteFailed = -2000;
constexpr int kPmuReadFailed = -3000;
constexpr int kPmuNoCommand = -10000;
constexpr int kPmuUnknownCommand = -10001;

constexpr size_t kPmuDevNameSize = 20;
constexpr size_t kPmuReplySize = 48;
constexpr size_t kPmuDebugReplySize = 64;
// Pacing of an ordinary exchange, milliseconds.
constexpr int kPmuPreDelayMs = 10;
constexpr int kPmuPostDelayMs = 20;

extern char PMUDevName[kPmuDevNameSize];
extern int pmu_fd_kernel;
extern int pmu_fd_other;
extern int pmu_fd;
extern SEM_ID pmu_chat_mutex;
extern UINT32 PMU_LastResponseTick;

// Settings, changeable from the kernel shell.
extern int pmuMaxRetry;
extern int PMU_WriteDelay;
extern int PMU_NeedGate;
extern int PMU_HasGate;
extern int PMU_Log_Enable;
extern int PMU_Show_Recv_Bytes;
extern int PMU_Show_Recv_Bytes_Always;
extern int PMUDebugDebug;

// The mutex, once; -1 when it cannot be made.
int pmuSemCreate();
// 1 with the mutex held; 0 without it when `giveUp` is set and a second's
// wait was not enough, or under a bounded wait when the mutex was never
// made.
int pmuSemTake(int giveUp);
void pmuSemGive();

// While one lives on a task, a mutex that was never made is waited for a
// second at most (and said so once): the task's exchanges then go on
// without the PMU, answering kPmuNoAnswer. The bring-down and the
// hibernation save hold one, as the power will not wait for the PMU.
class PmuBoundedWait {
public:
    PmuBoundedWait();
    ~PmuBoundedWait();
    PmuBoundedWait(const PmuBoundedWait&) = delete;
    PmuBoundedWait& operator=(const PmuBoundedWait&) = delete;
};

int pmuDeviceNameSet(const char* name);
// The calling program's descriptor, opened (and flushed) on first use; 0
// or -1.
int pmuDeviceOpen();
void pmuDeviceClose();
// Characters waiting; 0 or -1.
int pmuCharCount(int* count);
int pmuReadBuff(char* buffer, int length);
int pmuWriteBuff(const char* data, int length);
int pmuWriteCmd(char command);
// Discards what waits; 0 or -1.
int pmuFlush();

void pmuDelayFromNow();
void pmuDelay(int ticks);
void pmuFixedDelay(int count);
void pmuGate();

// One exchange, and the exchange with its attempts (results above).
int pmuStringRequestDelayOnce(const char* command, char* reply, int replyLength, int preDelayMs, int postDelayMs);
int pmuStringRequestDelay(const char* command, char* reply, int replyLength, int preDelayMs, int postDelayMs);
int pmuStringRequest(const char* command, char* reply, int replyLength);
// A one-letter command; without a reply buffer, one of its own.
int pmuInfoRequest(char letter, char* reply, int replyLength);
int pmuCmdGeneric(const char* command, int verbose);
int pmuCmd(const char* command);

// The value exchange behind the variable and PWM commands: flags bits 0-3
// are the value's position in the command and the answer (0: just after
// the command's first "."), bit 4 selects hexadecimal. 0 or negative.
constexpr int kPmuDebugPosMask = 0x0F;
constexpr int kPmuDebugHex = 0x10;
int pmuDebug(const char* command, int flags, int* pValue);
