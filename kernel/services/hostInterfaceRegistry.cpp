#include "kernel/services/hostInterfaceRegistry.h"

#include <cstdio>

#include "kernel/board/bspCore.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/services/kernelRtpInterface.h"
#include "platform/vx/taskLib.h"

intf_descriptor interfaces[kInterfaceSlots] = {
    {0, 0, kNoInterface, INTERFACE_DISABLED, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, 0, kNoInterface, INTERFACE_DISABLED, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, 0, kNoInterface, INTERFACE_DISABLED, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, 0, kNoInterface, INTERFACE_DISABLED, nullptr, nullptr, nullptr, nullptr, nullptr},
};
UINT32 interfaces_registered = 0;
UINT16 preferred_interface = kNoInterface;
UINT16 active_interface = kNoInterface;
UINT16 globalActiveIf = kNoInterface;
int active_index = kNoActiveIndex;
UINT32 reset_count = 0;
int initialStart = 1;
SEM_ID lunInterfaceSem = nullptr;
int rtp_interface_down_sent = 0;
int rtp_interface_status = 0;
int first_make_active = 1;
J1FreeFunction freeJ1Buffer = interfaceNoJ1FreeFunction;
int globalUseUSBAsMgmtOnlyLun = 0;
int j1IsBatteryBacked = 0;
UINT32 max_luns = 0;
UINT64 max_lba_per_lun[kMaxLuns] = {};

namespace {

constexpr UINT32 kStackUp = QV_STACK_UP;
constexpr UINT32 kStackDown = QV_STACK_DOWN;
constexpr UINT32 kStackDownNoChange = QV_STACK_DOWN_NO_CHANGE;
constexpr UINT32 kStackUpNoChange = QV_STACK_UP_NO_CHANGE;
constexpr int kMakeActivePollTicks = 30;
constexpr UINT32 kResetRepeatsIgnored = 80;
constexpr UINT32 kFlushJ1TagsNumBlks = 10;

// The registry's own notifications keep their statistics here.
_interfaceErrorDelayCondition& registryDelay()
{
    static auto* d = new _interfaceErrorDelayCondition{};
    return *d;
}

class RegistryLock {
public:
    RegistryLock() { (void)vx::semTake(lunInterfaceSem, WAIT_FOREVER); } // never deleted
    ~RegistryLock() { vx::semGive(lunInterfaceSem); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

intf_descriptor* registered(UINT16 type)
{
    for (UINT32 i = 0; i < interfaces_registered; ++i) {
        if (interfaces[i].interface_type == type) {
            return &interfaces[i];
        }
    }
    return nullptr;
}

bool anyActive() { return active_interface != kNoInterface; }

void clearActive()
{
    active_interface = kNoInterface;
    globalActiveIf = kNoInterface;
    active_index = kNoActiveIndex;
}

bool isDown(UINT32 stackState) { return stackState == kStackDown || stackState == kStackDownNoChange; }

void printStates()
{
    for (UINT32 i = 0; i < interfaces_registered; ++i) {
        printf("Interface %s state is: %s\n", intfName(interfaces[i].interface_type),
               interfaces[i].state == INTERFACE_ENABLED ? "ENABLED" : "DISABLED");
    }
}

// The last DOWN the process was told: a full one, which it counts off its
// transports up, or one of no change.
UINT32 downReported = 0;

int reportToProcess(UINT16 type, UINT32 stackState)
{
    if (isDown(stackState)) {
        downReported = stackState;
    }
    return interfaceToRTPState(type, stackState, &registryDelay());
}

// The UP that ends the DOWN sent: after a full DOWN the process must count
// the transport up again even when the stack only woke, or its next full
// DOWN counts below zero.
UINT32 upEndingTheDown(UINT32 stackState) { return downReported == kStackDown ? kStackUp : stackState; }

void setState(UINT16 type, _Interface_State state) { setInterfaceState(type, state, &registryDelay()); }

// Calls the transport's take-down and marks it DISABLED; -1 without a method.
int takeDown(intf_descriptor& intf)
{
    int result = 0;
    if (intf.disableInterface == nullptr) {
        printf("ERROR! No method to take down %s interface!\n", intfName(intf.interface_type));
        result = -1;
    } else {
        intf.disableInterface();
    }
    if (intf.interface_type == active_interface) {
        clearActive();
    }
    intf.state = INTERFACE_DISABLED;
    return result;
}

// Enables every DISABLED interface other than `exceptType` until one has
// become active; `activeText` is the message for that moment.
int bringUp(const char* function, UINT32 exceptType, const char* activeText)
{
    if (anyActive()) {
        printf("%s: %s interface is already ACTIVE! Skipping enable\n", function, intfName(active_interface));
        return 0;
    }
    printf("%s\n", function);
    printStates();
    int result = 0;
    for (UINT32 i = 0; i < interfaces_registered; ++i) {
        intf_descriptor& intf = interfaces[i];
        if (intf.state != INTERFACE_DISABLED || intf.interface_type == exceptType) {
            continue;
        }
        if (intf.enableInterface == nullptr) {
            printf("ERROR! No method to bring up %s interface!\n", intfName(intf.interface_type));
            result = -1;
            continue;
        }
        printf("Bringing up %s interface\n", intfName(intf.interface_type));
        intf.state = INTERFACE_ENABLED;
        intf.enableInterface();
        if (anyActive()) {
            printf(activeText, function, intfName(active_interface));
            break;
        }
    }
    return result;
}

void reportDown(UINT16 type)
{
    printf("Sending stack DOWN state up to the RTP.\n");
    reportToProcess(type, kStackDown);
    rtp_interface_down_sent = 1;
}

// The process is told that the active interface's stack is down; the
// interface stays enabled.
void reportActiveDown()
{
    UINT16 type = active_interface;
    reportToProcess(type, kStackDown);
    setState(type, INTERFACE_ENABLED);
    rtp_interface_down_sent = 1;
}

// Enable without a preferred interface: every registered one in turn.
int enableAll()
{
    RegistryLock lock;
    int broughtUp = 0;
    for (UINT32 i = 0; i < interfaces_registered; ++i) {
        intf_descriptor& intf = interfaces[i];
        if (intf.state != INTERFACE_DISABLED) {
            continue;
        }
        if (intf.enableInterface == nullptr) {
            printf("ERROR! No method to bring up %s interface!\n", intfName(intf.interface_type));
            continue;
        }
        intf.state = INTERFACE_ENABLED;
        intf.enableInterface();
        ++broughtUp;
        if (anyActive()) {
            printf("%s: %s interface went ACTIVE during enable, skipping rest of enable loop\n",
                   "interfaceEnableFromRTP", intfName(active_interface));
            break;
        }
    }
    if (broughtUp == 0) {
        printf("No interfaces brought up because the preferred interface not found or no interface has an enable "
               "method!\n");
        return -1;
    }
    return 0;
}

} // namespace

UINT16 sysCallsGetPreferredInterface() { return kNoPreferredInterface; }

const char* intfName(UINT32 type)
{
    switch (type) {
    case INTERFACE_TYPE_USB:
        return "USB";
    case INTERFACE_TYPE_FIREWIRE:
        return "FireWire";
    case INTERFACE_TYPE_ESATA:
        return "eSATA";
    case INTERFACE_TYPE_PCIE:
        return "PCIe/Thunderbolt";
    case INTERFACE_TYPE_ISCSI:
        return "iSCSI";
    case kNoInterface:
        return "No Interface";
    default:
        printf("Unknown interface: %u\n", type);
        return "UNKNOWN";
    }
}

const char* intfState(int state)
{
    switch (state) {
    case INTERFACE_DISABLED:
        return "DISABLED";
    case INTERFACE_ENABLED:
        return "ENABLED";
    case INTERFACE_ACTIVE:
        return "ACTIVE";
    default:
        return "UNKNOWN STATE";
    }
}

int interfaceRegister(const intf_descriptor* d)
{
    bool badMagic = d->magic != kIntfDescriptorMagic;
    bool badVersion = d->version != kIntfDescriptorVersion;
    if (badMagic || badVersion) {
        if (badMagic) {
            printf("ERROR: LUN&Interfaces: bad magic!\n");
        } else {
            printf("ERROR: LUN&Interfaces: bad version, got %d, expeted %d\n", int(d->version),
                   int(kIntfDescriptorVersion));
        }
        printf("****** MODIFY PROTOCOL STACK TO COMPLY WITH LATEST L&I VERSION ******\n");
        UINT32 oldType = d->magic & 0xFFFF;
        if (oldType < 3) {
            printf("Registering interface is probably %s\n", intfName(oldType));
        }
        printf("*********************************************************************\n");
        return -1;
    }
    if (interfaces_registered >= kMaxRegisteredInterfaces) {
        printf("ERROR: Registering too many interfaces or reregistering existing interface!\n");
        printf("Interface type: %u, interfaces registered: %u\n", d->interface_type, interfaces_registered);
        return -1;
    }
    if (registered(d->interface_type) != nullptr) {
        printf("ERROR: More than one interface of type %u registered!\n", d->interface_type);
        return -1;
    }
    if (lunInterfaceSem == nullptr) {
        lunInterfaceSem = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE);
        if (lunInterfaceSem == nullptr) {
            printf("interfaceRegister: failed to create semaphore.\n");
            return -1;
        }
    }
    intf_descriptor& slot = interfaces[interfaces_registered];
    slot = *d;
    slot.state = INTERFACE_DISABLED;
    if (d->interface_type == sysCallsGetPreferredInterface()) {
        preferred_interface = d->interface_type;
    }
    ++interfaces_registered;
    return 0;
}

int interfaceEnableFromRTP()
{
    if (anyActive()) {
        printf("interfaceEnableFromRTP: %s interface is already ACTIVE! Skipping enable\n", intfName(active_interface));
        return 0;
    }
    rtp_interface_status = 1;
    rtp_interface_down_sent = 0;
    printf("Interfaces enabled from the RTP ... bringing up %s first ...\n", intfName(preferred_interface));
    intf_descriptor* preferred = registered(preferred_interface);
    if (preferred == nullptr) {
        return enableAll();
    }
    reset_count = 0;
    if (preferred->state != INTERFACE_DISABLED) {
        return 0;
    }
    if (preferred->enableInterface == nullptr) {
        printf("ERROR! No method to bring up the preferred (%s) interface!\n", intfName(preferred_interface));
        return -1;
    }
    preferred->state = INTERFACE_ENABLED;
    preferred->enableInterface();
    return 0;
}

int interfaceDisableFromRTP()
{
    rtp_interface_status = 0;
    for (UINT32 i = 0; i < interfaces_registered; ++i) {
        intf_descriptor& intf = interfaces[i];
        if (intf.state == INTERFACE_DISABLED) {
            continue;
        }
        if (intf.interface_type == active_interface) {
            clearActive();
        }
        if (intf.disableInterface == nullptr) {
            printf("ERROR! No method to take down %s interface!\n", intfName(intf.interface_type));
            continue;
        }
        printf("%s (%d): Taking down %s interface\n", __func__, __LINE__, intfName(intf.interface_type));
        intf.disableInterface();
        intf.state = INTERFACE_DISABLED;
    }
    return 0;
}

void setInterfaceState(UINT16 type, _Interface_State state, _interfaceErrorDelayCondition* delay)
{
    intf_descriptor* intf = registered(type);
    if (intf == nullptr) {
        return;
    }
    if (active_interface == type && state != INTERFACE_ACTIVE) {
        clearActive();
        if (interfaceFlushJ1Tags(delay) != 0) {
            printf("Error from J1 flush during interface deactivisation!\n");
        }
    }
    if (state == INTERFACE_ACTIVE) {
        printf("Setting active_interface to %s\n", intfName(type));
        active_interface = type;
        globalActiveIf = type;
        active_index = int(intf - interfaces);
        freeJ1Buffer = intf->freeJ1Buffer != nullptr ? intf->freeJ1Buffer : interfaceNoJ1FreeFunction;
    }
    intf->state = state;
    if (intf->changeInterfaceState != nullptr) {
        intf->changeInterfaceState(state, 0);
    }
}

int interfaceToRTPState(UINT16 type, UINT32 stackState, _interfaceErrorDelayCondition* delay)
{
    interfacesShow();
    if (isDown(stackState)) {
        if (initialStart == 1 && !anyActive()) {
            interfaceToRTPState(type, kStackUp, delay);
        }
        if (interfaceFlushJ1Tags(delay) != 0) {
            printf("Error from J1 flush during RTP stack down!\n");
        }
        initialStart = 0;
    }
    qvCmdBlock notification{};
    notification.flags = stackState | QV_CMD_CONTROL;
    notification.lun = UINT8(type);
    (void)ixoManagementNotify(&notification, delay); // a failed send prints its own error
    return 0;
}

int interfaceFlushJ1Tags(_interfaceErrorDelayCondition* delay)
{
    qvCmdBlock cmd{};
    cmd.flags = QV_CMD_NO_PAY | QV_CMD_FUA;
    cmd.numBlks = kFlushJ1TagsNumBlks;
    cmd.reqID = ixoGetNextRequestID();
    if (delay != nullptr) {
        delay->curCommandType = IF_WAITING_SYNC_CACHE_SEND;
        delay->curRequestType = IF_NOT_WAITING;
    }
    _qvCmdResp resp{};
    return ixoManagementCmd(&cmd, &resp, delay);
}

int interfaceStateChange(UINT16 type, UINT32 stackState)
{
    printf("Interface State Change called... interface: %s, state: 0x%x, active: %s\n", intfName(type), stackState,
           intfName(active_interface));
    RegistryLock lock;
    if (rtp_interface_status != 1) {
        return 0;
    }
    if (isDown(stackState)) {
        if (rtp_interface_down_sent != 0) {
            printf("Not sending DOWN to RTP since we already did!\n");
        } else {
            printf("Sending stack DOWN state up to the RTP.\n");
            reportToProcess(type, stackState);
            rtp_interface_down_sent = 1;
        }
        if (stackState == kStackDown) {
            setState(type, INTERFACE_ENABLED);
            clearActive();
        }
        reset_count = 0;
        setPCIBurstSize(32);
        if (stackState == kStackDown) {
            bringUpAllInterfaces();
        }
        return 0;
    }
    if (stackState == kStackUp || stackState == kStackUpNoChange) {
        if (rtp_interface_down_sent != 0) {
            printf("Sending stack UP state up to the RTP.\n");
            reportToProcess(type, upEndingTheDown(stackState));
            rtp_interface_down_sent = 0;
        } else {
            printf("1. Not sending UP to RTP since we already did (%s)!\n", intfName(type));
        }
        if (stackState == kStackUp) {
            takeDownOtherInterfaces(type);
            setState(type, INTERFACE_ACTIVE);
        }
    }
    return 0;
}

int interfaceMakeActive(UINT16 type)
{
    while (__atomic_load_n(&rtp_interface_status, __ATOMIC_SEQ_CST) != 1) {
        vx::taskDelay(kMakeActivePollTicks);
    }
    printf("%s: RTP up\n", __func__);
    printf("interfaceMakeActive called with int: %s, active_int = %s\n", intfName(type), intfName(active_interface));
    RegistryLock lock;
    intf_descriptor* intf = registered(type);
    if (intf == nullptr) {
        return 0;
    }
    if (!anyActive()) {
        if (rtp_interface_down_sent != 0 || first_make_active != 0) {
            reportToProcess(type, kStackUp);
        } else {
            printf("2. Not sending UP to RTP since we already did (%s, %d, %d)!\n", intfName(type),
                   rtp_interface_down_sent, first_make_active);
        }
        rtp_interface_down_sent = 0;
        first_make_active = 0;
        takeDownOtherInterfaces(type);
        setState(type, INTERFACE_ACTIVE);
        return 1;
    }
    if (active_interface == type) {
        if (intf->state == INTERFACE_ACTIVE) {
            printf("Interface %s is already the active interface. Returning true\n", intfName(type));
        } else {
            // Made inactive by the process while it stayed the active one.
            setState(type, INTERFACE_ACTIVE);
        }
        return 1;
    }
    printf("interfaceMakeActive called with an interface already active! {active=%d, interface=%d, [%d].state=%d)\n",
           active_interface, type, active_index, interfaces[active_index].state);
    takeDownInterface(type);
    return 0;
}

int interfaceResetFromDriver(UINT16 type)
{
    RegistryLock lock;
    if (anyActive()) {
        reportDown(type);
        clearActive();
        setState(type, INTERFACE_ENABLED);
        return bringUpOtherInterfaces(type);
    }
    if (reset_count == 0) {
        printf("Received reset from driver: %u, enabling other interfaces\n", type);
        reset_count = 1;
        return bringUpOtherInterfaces(type);
    }
    UINT32 previous = reset_count++;
    if (previous <= kResetRepeatsIgnored || rtp_interface_down_sent != 0) {
        return 0;
    }
    reportToProcess(type, kStackDown);
    rtp_interface_down_sent = 1;
    clearActive();
    reset_count = 0;
    return bringUpOtherInterfaces(type);
}

int bringUpOtherInterfaces(UINT16 exceptType)
{
    return bringUp("bringUpOtherInterfaces", exceptType,
                   "%s: %s interface went ACTIVE during enable, skipping rest of enable loop\n");
}

int bringUpAllInterfaces()
{
    return bringUp("bringUpAllInterfaces", UINT32(-1),
                   "%s: %s interface went ACTIVE  during enable, skipping rest of enable loop\n");
}

int takeDownOtherInterfaces(UINT16 keptType)
{
    printf("takeDownOtherInterfaces:\n");
    printStates();
    int result = 0;
    for (UINT32 i = 0; i < interfaces_registered; ++i) {
        intf_descriptor& intf = interfaces[i];
        if (intf.interface_type != keptType && intf.state != INTERFACE_DISABLED && takeDown(intf) != 0) {
            result = -1;
        }
    }
    return result;
}

int takeDownInterface(UINT16 type)
{
    intf_descriptor* intf = registered(type);
    return intf != nullptr ? takeDown(*intf) : 0;
}

int interfaceDownSent() { return rtp_interface_down_sent; }

int interfaceFakeUpFromRTP()
{
    reportToProcess(active_interface, kStackUp);
    return 0;
}

int interfaceFakeDownFromRTP()
{
    printf("%s\n", __func__);
    reportActiveDown();
    bringUpAllInterfaces();
    return 0;
}

int interfaceInactiveFromRTP()
{
    interfacesShow();
    intf_descriptor* intf = registered(active_interface);
    if (intf != nullptr) {
        intf->state = INTERFACE_ENABLED;
        if (intf->changeInterfaceState != nullptr) {
            intf->changeInterfaceState(INTERFACE_ENABLED, 0);
        }
    }
    return 0;
}

int interfaceShutdown()
{
    printf("%s\n", __func__);
    reportActiveDown();
    return 0;
}

int setRTPReady(int value)
{
    globalRTPReady = value;
    return 0;
}

int msSetMaxLUN(UINT32 count)
{
    if (count >= kMaxLuns) {
        return -1;
    }
    max_luns = count;
    return 0;
}

int msSetMaxLBA(UINT32 lun, UINT64 maxLba)
{
    if (lun >= kMaxLuns) {
        return -1;
    }
    max_lba_per_lun[lun] = maxLba;
    return 0;
}

void setJ1BatteryBackupState(int value) { j1IsBatteryBacked = value; }

UINT32 msGetMaxLUN() { return max_luns; }

UINT64 msGetMaxLBA(UINT32 lun) { return lun < kMaxLuns ? max_lba_per_lun[lun] : 0; }

int getJ1BatteryBackupState() { return j1IsBatteryBacked; }

void interfacesShow()
{
    for (UINT32 i = 0; i < interfaces_registered; ++i) {
        printf("%s interface is %s\n", intfName(interfaces[i].interface_type), intfState(interfaces[i].state));
    }
    const intf_descriptor* sharing = nullptr;
    for (UINT32 i = 0; i < interfaces_registered && sharing == nullptr; ++i) {
        if (interfaces[i].freeJ1Buffer != nullptr && interfaces[i].freeJ1Buffer == freeJ1Buffer) {
            sharing = &interfaces[i];
        }
    }
    if (anyActive()) {
        printf("Active J1 management is from %s\n", intfName(active_interface));
    } else if (sharing != nullptr) {
        printf("Active J1 management is from interfaces that share with %s\n", intfName(sharing->interface_type));
    } else {
        printf("!!! NO active J1 manager recorded !!!\n");
    }
    printf("rtp_interface_status = %d rtp_interface_down_sent = %d first_make_active = %d reset_count = %d\n",
           rtp_interface_status, rtp_interface_down_sent, first_make_active, int(reset_count));
}

void interfaceNoJ1FreeFunction(void*, UINT32)
{
    printf("*******************************************************\n");
    printf("J1 free called and no active J1 partition manager set\n");
    printf("*******************************************************\n");
}
