// The bus layer: a device instance per PCI function, matched to the drivers
// registered for its vendor and device id, and taken through the driver's
// instance-init phases (first, second, connect) as the boot reaches them.
// A driver registered after a phase has passed runs that phase at once for
// every device it matches, so a driver that registers late finds the
// devices already there. Drivers reach their registers through handles of
// mapped memory BARs and their interrupt through the device's index 0.
#pragma once

#include "platform/vx/pciLib.h"
#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int VXB_MAXBARS = 10;
constexpr int MAX_DRV_NAME_LEN = 31;
constexpr UINT8 VXB_REG_NONE = 0;
constexpr UINT8 VXB_REG_IO = 1;
constexpr UINT8 VXB_REG_MEM = 2;
constexpr int VXB_DEVID_DEVICE = 0;
constexpr int VXB_BUSID_PCI = 2;
constexpr UINT32 VXB_VER_4_0_0 = 0x400;

struct vxbDev;
using VXB_DEVICE_ID = vxbDev*;

struct drvBusFuncs {
    void (*devInstanceInit)(VXB_DEVICE_ID pDev);
    void (*devInstanceInit2)(VXB_DEVICE_ID pDev);
    void (*devInstanceConnect)(VXB_DEVICE_ID pDev);
};

// A driver's method for the bus layer, in a list that a null method ends
// (pMethods). The driver-unlink method is called for each device of a
// driver being unregistered.
struct vxbDeviceMethod {
    int methodId;
    STATUS (*method)(VXB_DEVICE_ID pDev);
};
constexpr int VXB_METHOD_DRIVER_UNLINK = 1;

struct vxbDevRegInfo {
    vxbDevRegInfo* pNext;
    int devID;
    int busID;
    UINT32 vxbVersion;
    char drvName[MAX_DRV_NAME_LEN + 1];
    drvBusFuncs* pDrvBusFuncs;
    vxbDeviceMethod* pMethods;            // may be null
    BOOL (*devProbe)(VXB_DEVICE_ID pDev); // null: every matched device is taken
    void* pParamDefaults;
};

struct vxbPciID {
    UINT16 pciDevId;
    UINT16 pciVendId;
};

// A PCI driver's registration: `b` first, so that &registration.b is what
// vxbDevRegister takes.
struct vxbPciRegister {
    vxbDevRegInfo b;
    int idListLen;
    vxbPciID* idList;
};

struct vxbDev {
    const char* pName; // the driver's name once matched
    int unitNumber;    // per driver, from vxbNextUnitGet
    int busID;
    vxbDevRegInfo* pDriver;
    void* pDrvCtrl; // the driver's own record
    void* pRegBase[VXB_MAXBARS];
    UINT32 regBaseSize[VXB_MAXBARS];
    UINT8 regBaseFlags[VXB_MAXBARS];
    PciLocation pciLocation;
    int pciIntVector; // the interrupt vector of its INTA line
};

// Registers a driver and matches it to the devices no driver has taken yet,
// running the phases the boot has passed. ERROR for a null or repeated
// registration (which runs nothing again) or one not for the PCI bus.
[[nodiscard]] STATUS vxbDevRegister(vxbDevRegInfo* pDevInfo);

// Unregisters a driver: each of its devices is given the driver-unlink
// method (when it has one) and left without a driver and unit, for a later
// registration to take. ERROR for a driver not registered.
STATUS vxbDriverUnregister(vxbDevRegInfo* pDevInfo);

// Gives the device the next unit number of its driver.
STATUS vxbNextUnitGet(VXB_DEVICE_ID pDev);
// The device of driver `name` with unit `unit`, or null.
VXB_DEVICE_ID vxbInstByNameFind(const char* name, int unit);

// Configuration space of the device's function (1, 2 or 4 bytes; `pData`
// points to a value of that width).
STATUS vxbPciDevCfgRead(VXB_DEVICE_ID pDev, UINT32 offset, UINT32 width, void* pData);
STATUS vxbPciDevCfgWrite(VXB_DEVICE_ID pDev, UINT32 offset, UINT32 width, UINT32 data);

// A handle for the registers of memory BAR `index` (ERROR for another kind).
// Accesses through it reach the register bus while the function's memory
// space is enabled; otherwise reads give all ones and writes are dropped.
STATUS vxbRegMap(VXB_DEVICE_ID pDev, int index, void** pHandle);
UINT32 vxbRead32(void* handle, UINT32* address);
void vxbWrite32(void* handle, UINT32* address, UINT32 data);

// The device's interrupt `index` (0, its INTA line) through the interrupt
// layer; `arg` is the routine's argument. The platform delivers device
// interrupts on CPU 0 only, so a reroute to any other set fails.
[[nodiscard]] STATUS vxbIntConnect(VXB_DEVICE_ID pDev, int index, VOIDFUNCPTR isr, void* arg);
STATUS vxbIntDisconnect(VXB_DEVICE_ID pDev, int index, VOIDFUNCPTR isr, void* arg);
[[nodiscard]] STATUS vxbIntReroute(VXB_DEVICE_ID pDev, int index, cpuset_t destCpu);
STATUS vxbIntEnable(VXB_DEVICE_ID pDev, int index, VOIDFUNCPTR isr, void* arg);
STATUS vxbIntDisable(VXB_DEVICE_ID pDev, int index, VOIDFUNCPTR isr, void* arg);

// The boot's phases, in this order: the bus scan and first-phase init
// (sysHwInit), the second phase (sysHwInit2) and the connect phase
// ("tDevConn").
void vxbInit();
void vxbDevInit();
void vxbDevConnect();

// The board's side of the PCI bus: `scan` adds the board's functions
// (pciFunctionAdd) at vxbInit; the accessors carry BAR accesses to the
// board's register bus.
struct PciHostBridge {
    void (*scan)();
    UINT32 (*read32)(UINT32 address);
    void (*write32)(UINT32 address, UINT32 value);
};

namespace detail {
// Installs the board's bridge; returns the one before.
PciHostBridge pciHostBridgeSet(const PciHostBridge& bridge);
// Forgets devices, drivers and phases, and empties the PCI bus (tests).
void vxbReset();
} // namespace detail

} // namespace vx
