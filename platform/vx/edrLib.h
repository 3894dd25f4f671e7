// Error detection and reporting: the error log (a ring of the most recent
// error records, readable back and printable), error injection, the fatal
// error policies that the kernel installs, and the system debug mode (lab
// mode when set, deployed mode when clear) that those policies read.
//
// An error's kind is its facility ORed with its severity: 0x101 is a fatal
// process error, 0x11 a fatal kernel error, 0x13 a kernel warning. Bits
// above the facility are flags the log keeps with the kind.
#pragma once

#include <cstddef>

#include "platform/vx/errnoLib.h"
#include "platform/vx/regs.h"
#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int EDR_FACILITY_KERNEL = 0x10;
constexpr int EDR_FACILITY_INTERRUPT = 0x20;
constexpr int EDR_FACILITY_INIT = 0x30;
constexpr int EDR_FACILITY_BOOT = 0x40;
constexpr int EDR_FACILITY_RTP = 0x100;
constexpr int EDR_FACILITY_MASK = 0xFFF0;

constexpr int EDR_SEVERITY_FATAL = 1;
constexpr int EDR_SEVERITY_NONFATAL = 2;
constexpr int EDR_SEVERITY_WARNING = 3;
constexpr int EDR_SEVERITY_INFO = 4;
constexpr int EDR_SEVERITY_MASK = 0xF;

// Bit 0 of the facility's flags: the system debug mode.
constexpr int EDR_FLAG_DEBUG = 0x1;

constexpr int M_edrLib = 0xC9;
constexpr int S_edrLib_INVALID_KIND = errnoModule(M_edrLib, 1);

constexpr size_t EDR_FILE_LEN = 128;
constexpr size_t EDR_NAME_LEN = 32;
constexpr size_t EDR_MSG_LEN = 256;
constexpr int EDR_LOG_CAPACITY = 100;

struct EDR_ERROR_RECORD {
    UINT32 sequence; // counts every record since start, from 1
    int kind;
    int facility;
    int severity;
    char file[EDR_FILE_LEN]; // the injection point, cut to fit
    int line;
    TASK_ID taskId; // 0 when injected in interrupt context
    char taskName[EDR_NAME_LEN];
    int rtpId; // the task's program; 0 for the kernel
    BOOL inInterrupt;
    UINT32 ticks;
    UINT64 timeBase;    // nanoseconds of board time
    INT64 calendarTime; // seconds since 1970
    void* address;
    BOOL hasRegs;
    REG_SET regs;
    char msg[EDR_MSG_LEN]; // cut to fit
};

// What a fatal-error policy is handed.
struct EDR_TASK_INFO {
    TASK_ID taskId; // 0 = the current task
    int status;
    int vector;
    void* pEsf;
    REG_SET* pRegs;
    void* pExcInfo;
    BOOL isException;
    const char* msg;
};

struct EDR_RTP_INFO {
    int rtpId;
    TASK_ID taskId;
    int options;
    int status; // bits 8 to 15: the signal of a signal failure
    int vector;
    void* pEsf;
    REG_SET* pRegs;
    void* pExcInfo;
    BOOL isException;
    const char* msg;
};

struct EDR_INTERRUPT_INFO {
    int vector;
    void* pEsf;
    REG_SET* pRegs;
    void* pExcInfo;
    BOOL isException;
    const char* msg;
};

struct EDR_INIT_INFO {
    int vector;
    void* pEsf;
    REG_SET* pRegs;
    void* pExcInfo;
    BOOL isException;
    const char* msg;
};

// The kernel's policies, one per facility that can fail fatally; a null
// member leaves fatal errors of that facility recorded only.
struct EDR_FATAL_POLICIES {
    void (*kernel)(EDR_TASK_INFO* info);
    void (*interrupt)(EDR_INTERRUPT_INFO* info);
    void (*init)(EDR_INIT_INFO* info);
    void (*rtp)(EDR_RTP_INFO* info);
};

// Null removes every policy.
void edrFatalPoliciesSet(const EDR_FATAL_POLICIES* policies);

// Records an error and, when it is fatal, hands it to the policy of its
// facility on the calling task (a policy may stop or delete that task and
// never return). The record's task and program are the caller's. regs,
// excInfo, address and msg may be null. ERROR (S_edrLib_INVALID_KIND) for a
// kind without a valid severity.
STATUS edrErrorInject(int kind, const char* fileName, int lineNumber, REG_SET* regs, void* excInfo, void* address,
                      const char* msg);

// Records an error without applying a policy: for kernel code that applies
// its own policy after recording.
STATUS edrErrorRecord(int kind, const char* fileName, int lineNumber, REG_SET* regs, void* excInfo, void* address,
                      const char* msg);

// The system debug mode. Init takes it from the boot flags
// (SYSFLG_SYS_MODE_DEBUG); Set changes it at any time.
void edrSystemDebugModeInit();
void edrSystemDebugModeSet(BOOL debug);
BOOL edrIsDebugMode();
int edrFlagsGet();

// Copies up to `max` records, oldest first; returns how many.
int edrErrorLogGet(EDR_ERROR_RECORD* records, int max);
// Records in the log now.
int edrErrorRecordCount();
STATUS edrClear();
// Prints the log on standard output.
void edrShow();

} // namespace vx
