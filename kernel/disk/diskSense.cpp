#include "kernel/disk/diskSense.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "kernel/base/dbgQuickLog.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspDrives.h"
#include "kernel/disk/diskNames.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "kernel/services/oxProcfs.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// --- The three-level sense table ---

struct SenseQualifierEntry {
    UINT8 qualifier;
    DiskSenseResult result;
};

struct SenseCodeEntry {
    UINT8 code;
    DiskSenseResult result;
    std::span<const SenseQualifierEntry> qualifiers;
};

struct SenseKeyEntry {
    UINT8 key;
    DiskSenseResult result;
    std::span<const SenseCodeEntry> codes;
};

constexpr SenseQualifierEntry kNotReadyQualifiers[] = {
    {0x00, SENSE_RESULT_ACCESS_TIMEOUT},        {0x01, SENSE_RESULT_ACCESS_TIMEOUT__RETRY},
    {0x02, SENSE_RESULT_DISK_START_FAILED},     {0x03, SENSE_RESULT_CHANNEL_FAILED},
    {0x04, SENSE_RESULT_ACCESS_TIMEOUT__RETRY}, {0x09, SENSE_RESULT_ACCESS_TIMEOUT__RETRY},
    {0x0A, SENSE_RESULT_ACCESS_TIMEOUT__RETRY}, {0x0B, SENSE_RESULT_ACCESS_TIMEOUT},
    {0x0C, SENSE_RESULT_ACCESS_TIMEOUT},        {0x11, SENSE_RESULT_ACCESS_TIMEOUT__SPIN_UP},
    {0xF0, SENSE_RESULT_ACCESS_TIMEOUT},
};
constexpr SenseCodeEntry kNotReadyCodes[] = {{0x04, SENSE_RESULT_ACCESS_TIMEOUT__RETRY, kNotReadyQualifiers}};

constexpr SenseCodeEntry kHardwareErrorCodes[] = {
    {0x03, SENSE_RESULT_CHANNEL_MEDIA, {}}, {0x09, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0x15, SENSE_RESULT_CHANNEL_MEDIA, {}}, {0x16, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0x19, SENSE_RESULT_CHANNEL_MEDIA, {}}, {0x1C, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0x32, SENSE_RESULT_CHANNEL_MEDIA, {}}, {0x35, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0x3E, SENSE_RESULT_CHANNEL_MEDIA, {}}, {0x40, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0x42, SENSE_RESULT_CHANNEL_MEDIA, {}}, {0x44, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0x65, SENSE_RESULT_CHANNEL_MEDIA, {}}, {0x81, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0x41, SENSE_RESULT_CHANNEL_MEDIA, {}},
};

constexpr SenseQualifierEntry kInvalidOpcodeQualifiers[] = {{0x00, SENSE_RESULT_UNSUPPORTED_COMMAND},
                                                            {0x20, SENSE_RESULT_UNSUPPORTED_COMMAND},
                                                            {0xF3, SENSE_RESULT_COMMAND_BAD_PARAMS}};
constexpr SenseCodeEntry kIllegalRequestCodes[] = {{0x20, SENSE_RESULT_UNSUPPORTED_COMMAND, kInvalidOpcodeQualifiers}};

constexpr SenseQualifierEntry kResetQualifiers[] = {{0x00, SENSE_RESULT_UNIT_ATTENTION},
                                                    {0x01, SENSE_RESULT_UNIT_ATTENTION}};
constexpr SenseCodeEntry kUnitAttentionCodes[] = {{0x29, SENSE_RESULT_DISK_START_FAILED__UA, kResetQualifiers}};

constexpr SenseQualifierEntry kDataProtectQualifiers[] = {{0x14, SENSE_RESULT_OUT_OF_BLOCKS}};
constexpr SenseCodeEntry kDataProtectCodes[] = {{0x04, SENSE_RESULT_CHANNEL_MEDIA, kDataProtectQualifiers}};

constexpr SenseKeyEntry senseKeyTable[] = {
    {0x0, SENSE_RESULT_DISK_OK, {}},
    {0x1, SENSE_RESULT_CHANNEL_RECOVERED, {}},
    {0x2, SENSE_RESULT_ACCESS_TIMEOUT__RETRY, kNotReadyCodes},
    {0x3, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0x4, SENSE_RESULT_ADAPTER, kHardwareErrorCodes},
    {0x5, SENSE_RESULT_COMMAND_BAD_PARAMS, kIllegalRequestCodes},
    {0x6, SENSE_RESULT_DISK_START_FAILED__UA, kUnitAttentionCodes},
    {0x7, SENSE_RESULT_CHANNEL_MEDIA, kDataProtectCodes},
    {0x8, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0xA, SENSE_RESULT_CHANNEL_TIMEOUT, {}},
    {0xB, SENSE_RESULT_ABORT_RETRY, {}},
    {0xD, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0xE, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0x9, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0xC, SENSE_RESULT_CHANNEL_MEDIA, {}},
    {0xF, SENSE_RESULT_CHANNEL_MEDIA, {}},
};
static_assert(std::size(senseKeyTable) == 16);

// --- The results and what they become ---

struct SenseResultEntry {
    DiskSenseResult result;
    DiskInterfaceReturnCode code;
    DiskSensePostProcessType processType;
};

constexpr SenseResultEntry resultList[] = {
    {SENSE_RESULT_DISK_OK, DISK_OK, SENSE_POSTP_NONE},
    {SENSE_RESULT_ADAPTER, DISK_ERROR_ADAPTER, SENSE_POSTP_DUMP},
    {SENSE_RESULT_CHANNEL_FAILED, DISK_ERROR_CHANNEL_FAILED, SENSE_POSTP_NONE},
    {SENSE_RESULT_CHANNEL_RECOVERED, DISK_ERROR_CHANNEL_RECOVERED, SENSE_POSTP_NONE},
    {SENSE_RESULT_DISK_RECOVERED, DISK_ERROR_DISK_RECOVERED, SENSE_POSTP_NONE},
    {SENSE_RESULT_CHANNEL_TIMEOUT, DISK_ERROR_CHANNEL_TIMEOUT, SENSE_POSTP_NONE},
    {SENSE_RESULT_ACCESS_TIMEOUT, DISK_ERROR_ACCESS_TIMEOUT, SENSE_POSTP_NONE},
    {SENSE_RESULT_DISK_START_FAILED, DISK_ERROR_DISK_START_FAILED, SENSE_POSTP_NONE},
    {SENSE_RESULT_CHANNEL_MEDIA, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {SENSE_RESULT_COMMAND_BAD_BUFFER_ADDRESS, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS, SENSE_POSTP_NONE},
    {SENSE_RESULT_COMMAND_BAD_LBA_ADDRESS, DISK_ERROR_COMMAND_BAD_LBA_ADDRESS, SENSE_POSTP_NONE},
    {SENSE_RESULT_COMMAND_BAD_PARAMS, DISK_ERROR_COMMAND_BAD_PARAMS, SENSE_POSTP_NONE},
    {SENSE_RESULT_COMMAND_BAD_BUFFER_ALIGNMENT, DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT, SENSE_POSTP_NONE},
    {SENSE_RESULT_DISK_NOT_PRESENT, DISK_ERROR_DISK_NOT_PRESENT, SENSE_POSTP_NONE},
    {SENSE_RESULT_ACCESS_TIMEOUT__RETRY, DISK_ERROR_ACCESS_TIMEOUT, SENSE_POSTP_RETRY},
    {SENSE_RESULT_DISK_START_FAILED__UA, DISK_ERROR_DISK_START_FAILED, SENSE_POSTP_NONE},
    {SENSE_RESULT_ACCESS_TIMEOUT__SPIN_UP, DISK_ERROR_CHANNEL_TIMEOUT, SENSE_POSTP_SPINUP},
    {SENSE_RESULT_OUT_OF_BLOCKS, DISK_ERROR_OUT_OF_BLOCKS, SENSE_POSTP_NONE},
    {SENSE_RESULT_ABORT_RETRY, DISK_ERROR_CHANNEL_TIMEOUT, SENSE_POSTP_PRIVATE_RETRY},
    {SENSE_RESULT_UNIT_ATTENTION, DISK_UNIT_ATTENTION, SENSE_POSTP_NONE},
    {SENSE_RESULT_UNSUPPORTED_COMMAND, DISK_ERROR_UNSUPPORTED_COMMAND, SENSE_POSTP_NONE},
};
static_assert(std::size(resultList) == 21);

template <typename Entry, typename Key>
const Entry* findEntry(std::span<const Entry> table, Key Entry::*field, UINT8 value)
{
    for (const Entry& entry : table) {
        if (entry.*field == value) {
            return &entry;
        }
    }
    return nullptr;
}

// The result the table holds for the sense data, with its trace; false when
// the key is not in the table.
bool senseResultOf(const ScsiSenseBuffer& sense, DiskSenseResult* result, int trace)
{
    static const char* const fn = "diskConvertSenseCodeToDiskInterfaceReturnCode";
    const SenseKeyEntry* key =
        findEntry(std::span<const SenseKeyEntry>(senseKeyTable), &SenseKeyEntry::key, sense.senseKey);
    if (key == nullptr) {
        if (trace) {
            OxaPrintf("%s: Sense Key 0x%02X was not found in table\n", fn, sense.senseKey);
        }
        return false;
    }
    *result = key->result;
    if (trace) {
        OxaPrintf("%s: found key = 0x%02X\n", fn, key->key);
    }
    if (key->codes.empty()) {
        return true;
    }
    const SenseCodeEntry* code = findEntry(key->codes, &SenseCodeEntry::code, sense.addSenseCode);
    if (code == nullptr) {
        if (trace) {
            OxaPrintf("%s: Sense Key/Additional Sense Code 0x%02X/0x%02X was not found in table\n", fn, sense.senseKey,
                      sense.addSenseCode);
        }
        return true;
    }
    *result = code->result;
    if (trace) {
        OxaPrintf("%s: found code = 0x%02X\n", fn, code->code);
    }
    if (code->qualifiers.empty()) {
        return true;
    }
    const SenseQualifierEntry* qualifier =
        findEntry(code->qualifiers, &SenseQualifierEntry::qualifier, sense.addSenseQualifier);
    if (qualifier == nullptr) {
        if (trace) {
            OxaPrintf("%s: Sense Key/Additional Sense Code/Qualifier 0x%02X/0x%02X/0x%02X was not found in table\n", fn,
                      sense.senseKey, sense.addSenseCode, sense.addSenseQualifier);
        }
        return true;
    }
    *result = qualifier->result;
    if (trace) {
        OxaPrintf("%s: found qual = 0x%02X\n", fn, qualifier->qualifier);
    }
    return true;
}

// --- Post-processing ---

constexpr int kChannelFailedChecks = 5;
constexpr int kChannelFailedPauseMs = 100;
constexpr const char* kTimeoutNotifyReason =
    "Invalid synchronous return of asynchronous status code DISK_IO_TIMEOUT_NOTIFY";
constexpr const char* kSenseFatalFile = "diskSenseCode";

// A drive that has gone turns a channel or access failure into "not
// present". A failed channel may be a drive on its way out: its presence
// is asked again a few times before the failure stands.
DiskInterfaceReturnCode checkDriveGone(UINT32 slot, DiskInterfaceReturnCode errorCode)
{
    int checks = errorCode == DISK_ERROR_CHANNEL_FAILED ? kChannelFailedChecks : 1;
    for (int attempt = 1;; ++attempt) {
        if (diskCheckPhysicalPresence(slot) == DRIVE_NOT_PRESENT) {
            return DISK_ERROR_DISK_NOT_PRESENT;
        }
        if (attempt >= checks) {
            return errorCode;
        }
        OxaPrintf("%s: slot %u - %s-->%s retry %u\n", "diskProcessErrors", slot, getDiskReturnStatusAsString(errorCode),
                  getDiskReturnStatusAsString(DISK_ERROR_DISK_NOT_PRESENT), unsigned(attempt));
        (void)vx::taskDelay(std::max(1, vx::sysClkRateGet() * kChannelFailedPauseMs / 1000)); // a pause
    }
}

DbgQuickLog* senseLog = nullptr;

} // namespace

DiskInterfaceReturnCode diskConvertSenseCodeToDiskInterfaceReturnCode(ScsiSenseBuffer sense,
                                                                      DiskSensePostProcessType* processType, int trace)
{
    *processType = SENSE_POSTP_NONE;
    DiskSenseResult result = SENSE_RESULT_CHANNEL_MEDIA;
    DiskInterfaceReturnCode errorCode = DISK_ERROR_CHANNEL_MEDIA;
    if (trace) {
        OxaPrintf("%s: key= 0x%02X, add code = 0x%02X, qual = 0x%02X\n", __func__, sense.senseKey, sense.addSenseCode,
                  sense.addSenseQualifier);
    }
    if (senseResultOf(sense, &result, trace)) {
        const SenseResultEntry* found = nullptr;
        for (const SenseResultEntry& row : resultList) {
            if (trace) {
                OxaPrintf("%s: res 0x%02X, senseResult = 0x%02X, type = 0x%02X \n", __func__, row.result, result,
                          row.processType);
            }
            if (row.result == result) {
                found = &row;
                break;
            }
        }
        if (found != nullptr) {
            errorCode = found->code;
            *processType = found->processType;
            if (trace || found->processType == SENSE_POSTP_DUMP) {
                OxaPrintf("%s: found Sense Result = 0x%02X, errorCode = %s(0x%02X), type = 0x%02X \n", __func__, result,
                          getDiskReturnStatusAsString(errorCode), errorCode, found->processType);
            }
        } else if (trace) {
            OxaPrintf("%s: Sense Result 0x%02X, Not Found in Table\n", __func__, result);
        }
    }
    if (trace) {
        OxaPrintf("%s: status: %s(0x%02X)\n", __func__, getDiskReturnStatusAsString(errorCode), errorCode);
    }
    return errorCode;
}

DiskInterfaceReturnCode diskProcessErrors(UINT32 slot, DiskInterfaceReturnCode errorCode, UINT32 eflags)
{
    switch (errorCode) {
    case DISK_ERROR_CHANNEL_FAILED:
    case DISK_ERROR_CHANNEL_TIMEOUT:
    case DISK_ERROR_ACCESS_TIMEOUT:
        return checkDriveGone(slot, errorCode);
    case DISK_UNIT_ATTENTION:
        return (eflags & DISK_EFLAG_UNIT_ATTENTION_OK) != 0 ? DISK_OK : DISK_ERROR_CHANNEL_MEDIA;
    case DISK_ERROR_UNDERRUN:
        return (eflags & DISK_EFLAG_UNDERRUN_OK) != 0 ? DISK_OK : DISK_ERROR_CHANNEL_MEDIA;
    case DISK_IO_TIMEOUT_NOTIFY:
        // A completion message's status, never a command's: the bookkeeping
        // of pending requests is broken.
        kernelFatalError(kTimeoutNotifyReason, kSenseFatalFile, kDiskFatalErrorId);
        return errorCode;
    default:
        return errorCode;
    }
}

void diskInitSenseLog()
{
    if (senseLog == nullptr) {
        senseLog =
            dbgQuickLogInit(kDiskSenseLogEntries, sizeof(DiskSenseLogEntry), diskSenseLogFormat, kDiskSenseLogName);
    }
}

void diskAddToSenseLog(UINT32 slot, const ScsiSenseBuffer* sense)
{
    if (senseLog == nullptr) {
        return;
    }
    DiskSenseLogEntry entry{slot, *sense};
    dbgQuickLogAddToRequestLog(senseLog, &entry);
}

char* diskSenseLogFormat(const void* entry, int reserved)
{
    (void)reserved;
    const auto* record = static_cast<const DiskSenseLogEntry*>(entry);
    char* text = nullptr;
    if (asprintf(
            &text, "Disk = %02u, Key = 0x%02X, Additional Sense Code = 0x%02X, Additional Sense Qualifier = 0x%02X",
            record->slot, record->sense.senseKey, record->sense.addSenseCode, record->sense.addSenseQualifier) < 0) {
        return nullptr;
    }
    return text;
}

int diskDumpSenseLogCore(char* buf, int len, int* resid)
{
    int written = dbgQuickLogDump(senseLog, buf, len);
    if (resid != nullptr) {
        *resid = len - written;
    }
    return written;
}

void diskDumpSenseLog()
{
    char* text = oxProcfsBufferGet();
    if (text == nullptr) {
        OxaPrintf("%s: unable to get buffer\n", __func__);
        return;
    }
    int resid = 0;
    if (diskDumpSenseLogCore(text, oxProcfsBufferSize(), &resid) > 0) {
        // The whole log at once: it can be longer than one console message.
        fputs(text, stdout);
    }
    (void)oxProcfsBufferPut(text); // the queue has room for every buffer it handed out
}
