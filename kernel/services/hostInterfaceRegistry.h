// The registry of the kernel's host transports (USB mass storage,
// PCIe/Thunderbolt): only one may carry host I/O at a time. It records each
// transport's descriptor and callbacks, decides which one is ACTIVE, brings
// the others up or down, and tells the storage process when the host stack
// connects or disconnects. It also keeps the LUN geometry and readiness the
// process publishes and the J1 free function of the active transport.
#pragma once

#include "kernel/services/managementExchange.h"
#include "platform/vx/semLib.h"

constexpr UINT32 kIntfDescriptorMagic = 0xBABEFACE;
constexpr UINT32 kIntfDescriptorVersion = 2;
constexpr UINT16 kNoInterface = 0xFFFF;
constexpr int kInterfaceSlots = 4;
constexpr int kMaxRegisteredInterfaces = 3;
constexpr int kNoActiveIndex = 3;
constexpr int kMaxLuns = 256;

// Interface types.
constexpr UINT16 INTERFACE_TYPE_USB = 0;
constexpr UINT16 INTERFACE_TYPE_FIREWIRE = 1;
constexpr UINT16 INTERFACE_TYPE_ESATA = 2;
constexpr UINT16 INTERFACE_TYPE_PCIE = 3;
constexpr UINT16 INTERFACE_TYPE_ISCSI = 4;

enum _Interface_State { INTERFACE_DISABLED = 0, INTERFACE_ENABLED = 1, INTERFACE_ACTIVE = 2 };

using J1FreeFunction = void (*)(void* buffer, UINT32 size);

struct intf_descriptor {
    UINT32 magic;
    UINT32 version;
    UINT16 interface_type;
    _Interface_State state;
    int (*enableInterface)();
    int (*disableInterface)();
    int (*changeInterfaceState)(int state, int reserved);
    int (*exposeNewLUN)(int lun);
    J1FreeFunction freeJ1Buffer;
};

extern intf_descriptor interfaces[kInterfaceSlots];
extern UINT32 interfaces_registered;
extern UINT16 preferred_interface;
extern UINT16 active_interface;
extern UINT16 globalActiveIf;
extern int active_index;
extern UINT32 reset_count;
extern int initialStart;
extern SEM_ID lunInterfaceSem;
extern int rtp_interface_down_sent;
extern int rtp_interface_status;
extern int first_make_active;
extern J1FreeFunction freeJ1Buffer;
extern int globalUseUSBAsMgmtOnlyLun;
extern int j1IsBatteryBacked;
extern UINT32 max_luns;
extern UINT64 max_lba_per_lun[kMaxLuns];

// The interface type the process prefers: 99, which no interface has.
constexpr UINT16 kNoPreferredInterface = 99;
UINT16 sysCallsGetPreferredInterface();

const char* intfName(UINT32 type);
const char* intfState(int state);

// Transports.
int interfaceRegister(const intf_descriptor* descriptor);
int interfaceMakeActive(UINT16 type);
int interfaceStateChange(UINT16 type, UINT32 stackState);
int interfaceResetFromDriver(UINT16 type);
int interfaceDownSent();
void interfacesShow();

// The storage process (through its system calls).
int interfaceEnableFromRTP();
int interfaceDisableFromRTP();
int interfaceFakeUpFromRTP();
int interfaceFakeDownFromRTP();
int interfaceInactiveFromRTP();
int interfaceShutdown();
int setRTPReady(int value);
int msSetMaxLUN(UINT32 count);
int msSetMaxLBA(UINT32 lun, UINT64 maxLba);
void setJ1BatteryBackupState(int value);
UINT32 msGetMaxLUN();
UINT64 msGetMaxLBA(UINT32 lun);
int getJ1BatteryBackupState();

// Steps.
void setInterfaceState(UINT16 type, _Interface_State state, _interfaceErrorDelayCondition* delay);
int bringUpOtherInterfaces(UINT16 exceptType);
int bringUpAllInterfaces();
int takeDownOtherInterfaces(UINT16 keptType);
int takeDownInterface(UINT16 type);
int interfaceToRTPState(UINT16 type, UINT32 stackState, _interfaceErrorDelayCondition* delay);
// Asks the process to drain its J1 tags and waits for its answer.
int interfaceFlushJ1Tags(_interfaceErrorDelayCondition* delay);
void interfaceNoJ1FreeFunction(void* buffer, UINT32 size);
