#include "kernel/services/customSystemCallRoutines.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "abi/pmuRecords.h"
#include "kernel/base/rtpMemory.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/boardKernelInfo.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bspCore.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspGpioInterrupts.h"
#include "kernel/board/fastTickCounter.h"
#include "kernel/board/kernelInfo.h"
#include "kernel/board/ledSequencer.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/board/powerDown.h"
#include "kernel/board/serialNumber.h"
#include "kernel/board/socRtc.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/hibernationRegions.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/hostTransports.h"
#include "kernel/services/nvramAllocator.h"
#include "kernel/services/rebootReason.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/pmLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wvLib.h"

using namespace zelko::abi;

UINT32 qv_platform = 0;
UINT32 lxShutdownStatus = 0;

namespace {

constexpr const char* kRedundancyLoss = "redundancy loss";

// The first nine characters of the unit's serial, accumulated as decimal
// digits.
UINT32 serialNumberValue()
{
    constexpr int kDigits = 9;
    char serial[kSerialNumSize] = {};
    ixoReadSerial(serial, sizeof(serial));
    UINT32 value = 0;
    for (int i = 0; i < kDigits && serial[i] != '\0'; ++i) {
        value = value * 10 + static_cast<UINT32>(serial[i] - '0');
    }
    return value;
}

int transportCommand(int (*action)(), const char* message)
{
    action();
    printf("%s\n", message);
    return 0;
}

// A PMU operation's failure is printed and fails the call.
int pmuResult(const char* operation, int status)
{
    if (status != 0) {
        printf("PMUCommsSc: %s returned an error, status = %i\n", operation, status);
        return -1;
    }
    return 0;
}

// A PMU answer goes to the caller's reply buffer.
template <typename Record>
int pmuAnswer(const char* operation, int status, void* reply, const Record& record)
{
    if (pmuResult(operation, status) != 0) {
        return -1;
    }
    return rtpMemBytesOut(reply, &record, sizeof(Record)) ? 0 : -1;
}

int hibernateAction(UINT32 action, UINT32* state)
{
    switch (action) {
    case kHibernateSetAllDirty:
        return hibSetAllDirty();
    case kHibernateForceAllClean:
        return hibForceAllClean();
    case kHibernateSetForROMode:
        return hibSetForROMode();
    case kHibernateGetDone:
        return rtpMemPutOut(state, static_cast<UINT32>(getHibernationDone())) ? 0 : -1;
    case kHibernateFilesCleanUp:
    default:
        return hibFilesCleanUp(0);
    }
}

constexpr UINT32 kKernelInfoBytesMax = KSTOR_VAL_SIZE;

// The caller's length, bounded by what an entry holds; false when it cannot
// be read or is negative.
bool lengthIn(const INT32* len, UINT32* length)
{
    INT32 given = 0;
    if (!rtpMemTakeIn(len, given) || given < 0) {
        return false;
    }
    *length = static_cast<UINT32>(given) < kKernelInfoBytesMax ? static_cast<UINT32>(given) : kKernelInfoBytesMax;
    return true;
}

int kernelInfoRead(const char* name, void* buffer, INT32* len)
{
    UINT32 length = 0;
    if (!lengthIn(len, &length)) {
        return -1;
    }
    UINT8 value[kKernelInfoBytesMax] = {};
    int rc = kiRead(pKernelInfoObject, name, value, &length, TRUE);
    if (rc != 0) {
        printf("kiRead: returned an error, rc = %i\n", rc);
        return -1;
    }
    return rtpMemBytesOut(buffer, value, length) && rtpMemPutOut(len, static_cast<INT32>(length)) ? 0 : -1;
}

int kernelInfoWrite(const char* name, const void* buffer, INT32* len)
{
    UINT32 length = 0;
    UINT8 value[kKernelInfoBytesMax] = {};
    if (!lengthIn(len, &length) || !rtpMemBytesIn(value, buffer, length)) {
        return -1;
    }
    int rc = kiWrite(pKernelInfoObject, name, value, &length);
    if (rc != 0) {
        printf("kiWrite: returned an error, rc = %i\n", rc);
        return -1;
    }
    return rtpMemPutOut(len, static_cast<INT32>(length)) ? 0 : -1;
}

} // namespace

int setMaxLunsSc(setMaxLunsScArgs* args)
{
    msSetMaxLUN(args->maxLuns & 0xFF);
    return 0;
}

int enableIoSc(enableIoScArgs* args)
{
    printf("IoSc: state = %d, serial = 0x%x\n", static_cast<int>(args->state), args->serialNum);
    switch (args->state) {
    case kEnableIoInterfacesUp:
        interfaceEnableFromRTP();
        checkDiskDetected();
        printf("Interface ENABLED via syscall\n");
        return 0;
    case kEnableIoInterfacesDownForReboot:
        interfaceDisableFromRTP();
        printf("Interface DISABLED via REBOOTING syscall\n");
        return 0;
    case kEnableIoLogSerial:
        printf("enableIoSc: SERIAL_NUMBER = 0x%X\n", serialNumberValue());
        return 0;
    case kEnableIoRtpReady:
        enableNVRAMAllocator();
        setRTPReady(1);
        interfaceEnableFromRTP();
        printf("RtpReady = TRUE via syscall\n");
        return 0;
    case kEnableIoRtpNotReady:
        setRTPReady(0);
        printf("RtpReady = FALSE via syscall\n");
        return 0;
    default:
        return -1;
    }
}

int rebootHandler(rebootScArgs*)
{
    printf("RTP requested reboot\n");
    bringDownReason = kBringDownReasonNone;
    // Read where setRebootReasonSc stored it: boards that keep it on the
    // flash disk have no "RBRES" region.
    char reason[kRebootReasonSize];
    if (getRebootReason(reason) == 0) {
        printf("Reason for rebooting: %s\n", reason);
        if (strcmp(reason, kRedundancyLoss) == 0) {
            bringDownReason = kBringDownReasonRedundancyLoss;
        }
    }
    fflush(stdout);
    hibTaskMsgQSend(0, kHibRequestRunTime);
    vx::taskSuspend(0);
    printf("REBOOT FAILED - Should never get here!!!\n");
    return 0;
}

int setDebugMode(setDebugModeScArgs* args)
{
    bool lab = args->mode == 1;
    printf(lab ? "Setting ED&R state to Lab mode\n" : "Setting ED&R state to Deployed mode\n");
    vx::edrSystemDebugModeSet(lab ? TRUE : FALSE);
    return 0;
}

int controlWVLogging(controlWVLoggingScArgs* args)
{
    if (args->startStop != 0) {
        vx::wvOn();
    } else {
        vx::wvOff();
    }
    return 0;
}

// The free function may touch the buffer: it must be the process's to give.
int freeWJBuffer(freeWJBufferScArgs* args)
{
    if (!rtpMemAccessible(args->buffer, args->size, kRtpMemWritable)) {
        return -1;
    }
    freeJ1Buffer(args->buffer, args->size);
    return 0;
}

int printWJInfo()
{
    WriteJournalPrintInfo();
    return 0;
}

int setTransportStateSc(setTransportStateScArgs* args)
{
    switch (args->cmd) {
    case kTransportEnable:
        return transportCommand(interfaceEnableFromRTP, "Interface ENABLED via syscall");
    case kTransportDisable:
        return transportCommand(interfaceDisableFromRTP, "Interface DISABLED via FORCE_DOWN syscall");
    case kTransportFakeUp:
        return transportCommand(interfaceFakeUpFromRTP, "Interface Fake Enabled via syscall");
    case kTransportFakeDown:
        return transportCommand(interfaceFakeDownFromRTP, "Interface Fake Disabled via syscall");
    case kTransportInactive:
        return transportCommand(interfaceInactiveFromRTP, "Interface Inactive via syscall");
    case kTransportShutdown:
        return transportCommand(interfaceShutdown, "Interface Fake Disabled for Shutdown via syscall");
    default:
        return -1;
    }
}

int getSerialNumSc(getSerialNumScArgs* args)
{
    char serial[kSerialNumSize] = {};
    ixoReadSerial(serial, sizeof(serial));
    return rtpMemBytesOut(args->buf, serial, sizeof(serial)) ? 0 : -1;
}

int setMaxLbaSc(setMaxLbaScArgs* args)
{
    return msSetMaxLBA(args->lun, (static_cast<UINT64>(args->maxLbaHigh) << 32) | args->maxLbaLow);
}

int setRebootReasonSc(rebootReasonScArgs* args)
{
    char text[kRebootReasonSize];
    return rtpMemTextIn(text, args->buf, sizeof(text)) ? setRebootReason(text) : -1;
}

// The caller's buffer is checked before the stored reason is read: a read
// of the arena's region may create it.
int getRebootReasonSc(rebootReasonScArgs* args)
{
    char text[kRebootReasonSize];
    if (!rtpMemAccessible(args->buf, sizeof(text), kRtpMemWritable) || getRebootReason(text) != 0) {
        return -1;
    }
    return rtpMemBytesOut(args->buf, text, strlen(text) + 1) ? 0 : -1;
}

int getBattBootStateSc(getBattBootStateScArgs* args)
{
    UINT8 flags = 0;
    if (getPmuStateFlags(&flags) != 0) {
        return -1; // the process must not take silence for a clean state
    }
    return rtpMemPutOut(args->val, static_cast<UINT32>(flags)) ? 0 : -1;
}

int setPCIBurstSc(setPCIBurstScArgs*) { return 0; }

int getPlatformSc(getPlatformScArgs* args) { return rtpMemPutOut(args->platform, qv_platform) ? 0 : -1; }

int getDebugMode(getDebugModeScArgs* args)
{
    bool lab = vx::edrIsDebugMode() != FALSE;
    printf("RTP getting ED&R state - currently set to %s mode\n", lab ? "Lab" : "Deployed");
    return rtpMemPutOut(args->debugMode, static_cast<UINT32>(lab ? 1 : 0)) ? 0 : -1;
}

int setRTCTimeSc()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    int year = local.tm_year + 1900;
    SocRtcTime rtc{static_cast<UINT32>(local.tm_sec),  static_cast<UINT32>(local.tm_min),
                   static_cast<UINT32>(local.tm_hour), static_cast<UINT32>(local.tm_wday),
                   static_cast<UINT32>(local.tm_mday), static_cast<UINT32>(local.tm_mon + 1),
                   static_cast<UINT32>(year / 100),    static_cast<UINT32>(year % 100)};
    socRtcTimeSet(rtc);
    interCoreSetTime();
    return 0;
}

int PMUCommsSc(PMUCommsScArgs* args)
{
    void* reply = args->data.returnData;
    switch (args->command) {
    case kPmuLowPowerOn:
        return pmuResult("bspSetLowPower", bspSetLowPower(1));
    case kPmuLowPowerOff:
        return pmuResult("bspSetLowPower", bspSetLowPower(0));
    case kPmuGetState: {
        _pmuStateInfo state{};
        return pmuAnswer("getPmuState", getPmuState(&state, 10), reply, state);
    }
    case kPmuGetTemps: {
        _pmuTempInfo temps{};
        return pmuAnswer("getPmuTemps", getPmuTemps(&temps, 5), reply, temps);
    }
    case kPmuGetVersions: {
        PmuVersionPair versions{};
        return pmuAnswer("getPmuVersions", getPmuVersions(&versions.current, &versions.required, 5), reply, versions);
    }
    case kPmuForceShutdown:
        return pmuResult("bspForceSystemShutdown", bspForceSystemShutdown());
    case kPmuDimming:
        return pmuResult("sendPmuDimming", sendPmuDimming(static_cast<int>(args->data.passedData)));
    case kPmuGetVoltages: {
        _pmuVoltageInfo voltages{};
        return pmuAnswer("pmuVoltageGet", pmuVoltageGet(&voltages.rail, &voltages.battery), reply, voltages);
    }
    default:
        printf("PMUCommsSc: Unknown command %lu\n", static_cast<unsigned long>(args->command));
        return -1;
    }
}

int DiskDetectSc(getBattBootStateScArgs* args)
{
    constexpr size_t kBitmaps = 2;
    if (!rtpMemAccessible(args->val, kBitmaps * sizeof(UINT32), kRtpMemWritable)) {
        return -1;
    }
    UINT32 bitmaps[kBitmaps] = {};
    int rc = getDisksDetected(&bitmaps[0], &bitmaps[1]);
    if (rc != 0) {
        printf("DiskDetectedTWSI: returned an error, rc = %i\n", rc);
        return -1;
    }
    return rtpMemBytesOut(args->val, bitmaps, sizeof(bitmaps)) ? 0 : -1;
}

int HibernateSc(hibernateScArgs* args)
{
    printf("%s called ...with %d\n", "HibernateSc", static_cast<int>(args->action));
    if (args->action > kHibernateFilesCleanUp) {
        printf("HibernateSC: Unidentified request\n");
        return 0;
    }
    int rc = hibernateAction(args->action, args->state);
    if (rc != 0) {
        printf("HibernateSc: returned an error, rc = %i\n", rc);
        return -1;
    }
    return 0;
}

int kernelInfoSc(kernelInfoScArgs* args)
{
    if (args->cmd != kKernelInfoRead && args->cmd != kKernelInfoWrite) {
        printf("kernelInfoSc: Unidentified request %d\n", static_cast<int>(args->cmd));
        return 0;
    }
    char name[KSTOR_KEY_SIZE + 1];
    if (!rtpMemTextIn(name, args->name, sizeof(name))) {
        return -1;
    }
    return args->cmd == kKernelInfoRead ? kernelInfoRead(name, args->buffer, args->len)
                                        : kernelInfoWrite(name, args->buffer, args->len);
}

int tickGetSc(tickGetScArgs* args) { return rtpMemPutOut(args->ticks, static_cast<UINT32>(vx::tickGet())) ? 0 : -1; }

int getCpuIdSc(getCpuIdScArgs* args)
{
    return rtpMemPutOut(args->cpu, static_cast<UINT32>(vx::vxCpuIndexGet())) ? 0 : -1;
}

// Filled in place once found writable: a local copy written back whole
// would read the counter's two fresh words through one wide load, which
// waits for the stores to retire.
int getTimebaseSc(getTimebaseScArgs* args)
{
    FastTickCount* caller = args->fastTickCount;
    if (!rtpMemAccessible(caller, sizeof(*caller), kRtpMemWritable)) {
        return -1;
    }
    bspGetFastTicks(caller);
    return 0;
}

int getPrioritySelfSc(getPrioritySelfScArgs* args)
{
    int priority = 0;
    if (vx::taskPriorityGet(0, &priority) != OK) {
        return ERROR;
    }
    return rtpMemPutOut(args->curPri, static_cast<UINT32>(priority)) ? OK : ERROR;
}

// A priority outside the OS's range is refused by the OS.
int setPrioritySelfSc(setPrioritySelfScArgs* args) { return vx::taskPrioritySet(0, static_cast<int>(args->newPri)); }

int getRebootRequiredStateSc(getRebootRequiredStateScArgs* args)
{
    return rtpMemPutOut(args->val, static_cast<UINT32>(hostTransportPcieLinkWidth() == 1 ? 1 : 0)) ? 0 : -1;
}

int getHwRevisionSc(getHwRevisionScArgs* args)
{
    return rtpMemPutOut(args->val, static_cast<UINT16>(hwRevRead())) ? 0 : -1;
}

int getLxShutdownStatusSc(getLxShutdownStatusScArgs* args)
{
    return rtpMemPutOut(args->status, lxShutdownStatus) ? 0 : -1;
}
