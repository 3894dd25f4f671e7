#include "platform/vx/vxBus.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/vx/intLib.h"

namespace vx {
namespace {

enum Phase { kNone, kInit1, kInit2, kConnect };

// The memory BAR a handle stands for.
struct RegHandle {
    PciLocation at;
};

struct Device {
    vxbDev dev;
    int phasesRun = kNone;
    bool unitTaken = false;
    RegHandle handles[VXB_MAXBARS];
};

struct Layer {
    // Held while drivers run their phases, which call back into the layer.
    std::recursive_mutex mutex;
    std::deque<Device> devices; // never moved: drivers keep their pDev
    std::vector<vxbDevRegInfo*> drivers;
    int phase = kNone;
};

Layer& layer()
{
    static Layer* l = new Layer;
    return *l;
}

UINT32 noBusRead(UINT32) { return 0xFFFFFFFF; }
void noBusWrite(UINT32, UINT32) {}

// A bridge as installed, with the one it replaced: replaced bridges stay
// allocated, as an access may still be using one, and reachable from the
// current one.
struct InstalledBridge {
    PciHostBridge bridge;
    const InstalledBridge* replaced;
};
constinit InstalledBridge gNoBridge{{nullptr, noBusRead, noBusWrite}, nullptr};
constinit std::atomic<const InstalledBridge*> gBridge{&gNoBridge};

bool sameLocation(PciLocation a, PciLocation b)
{
    return a.bus == b.bus && a.device == b.device && a.function == b.function;
}

void deviceAdd(Layer& l, const PciFunctionDesc& desc)
{
    Device& d = l.devices.emplace_back();
    d.dev.busID = VXB_BUSID_PCI;
    d.dev.pciLocation = desc.location;
    d.dev.pciIntVector = desc.intVector;
    for (int i = 0; i < kPciBarCount; ++i) {
        const PciBarDesc& bar = desc.bars[i];
        if (bar.kind == PciBarKind::None) {
            continue;
        }
        d.dev.pRegBase[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(bar.base));
        d.dev.regBaseSize[i] = bar.size;
        d.dev.regBaseFlags[i] = bar.kind == PciBarKind::Memory ? VXB_REG_MEM : VXB_REG_IO;
        d.handles[i].at = desc.location;
    }
}

// A device instance for every function of the bus that has none yet.
void devicesAnnounce(Layer& l)
{
    PciLocation list[256];
    int count = std::min(pciFunctionList(list, 256), 256);
    for (int i = 0; i < count; ++i) {
        bool known = std::any_of(l.devices.begin(), l.devices.end(),
                                 [&](const Device& d) { return sameLocation(d.dev.pciLocation, list[i]); });
        PciFunctionDesc desc;
        if (!known && pciFunctionDescGet(list[i], &desc) == OK) {
            deviceAdd(l, desc);
        }
    }
}

bool idMatches(const vxbPciRegister& reg, const PciFunctionDesc& desc)
{
    for (int i = 0; i < reg.idListLen; ++i) {
        if (reg.idList[i].pciVendId == desc.vendorId && reg.idList[i].pciDevId == desc.deviceId) {
            return true;
        }
    }
    return false;
}

bool matches(vxbDevRegInfo* driver, Device& d)
{
    PciFunctionDesc desc;
    if (pciFunctionDescGet(d.dev.pciLocation, &desc) != OK) {
        return false;
    }
    const auto* reg = reinterpret_cast<const vxbPciRegister*>(driver);
    return idMatches(*reg, desc) && (driver->devProbe == nullptr || driver->devProbe(&d.dev));
}

void bind(Layer& l)
{
    for (Device& d : l.devices) {
        for (vxbDevRegInfo* driver : l.drivers) {
            if (d.dev.pDriver == nullptr && matches(driver, d)) {
                d.dev.pDriver = driver;
                d.dev.pName = driver->drvName;
            }
        }
    }
}

void phaseCall(Device& d, int phase)
{
    const drvBusFuncs* funcs = d.dev.pDriver->pDrvBusFuncs;
    if (funcs == nullptr) {
        return;
    }
    void (*routine)(VXB_DEVICE_ID) = phase == kInit1   ? funcs->devInstanceInit
                                     : phase == kInit2 ? funcs->devInstanceInit2
                                                       : funcs->devInstanceConnect;
    if (routine != nullptr) {
        routine(&d.dev);
    }
}

// Every bound device through the phases the boot has reached, one phase
// for all devices before the next.
void phasesRun(Layer& l)
{
    for (int phase = kInit1; phase <= l.phase; ++phase) {
        for (Device& d : l.devices) {
            if (d.dev.pDriver != nullptr && d.phasesRun < phase) {
                d.phasesRun = phase;
                phaseCall(d, phase);
            }
        }
    }
}

void advance(int phase)
{
    Layer& l = layer();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    l.phase = std::max(l.phase, phase);
    devicesAnnounce(l);
    bind(l);
    phasesRun(l);
}

} // namespace

STATUS vxbDevRegister(vxbDevRegInfo* pDevInfo)
{
    if (pDevInfo == nullptr || pDevInfo->busID != VXB_BUSID_PCI) {
        return ERROR;
    }
    Layer& l = layer();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    if (std::find(l.drivers.begin(), l.drivers.end(), pDevInfo) != l.drivers.end()) {
        return ERROR;
    }
    l.drivers.push_back(pDevInfo);
    bind(l);
    phasesRun(l);
    return OK;
}

namespace {
void unlink(Device& d)
{
    const vxbDeviceMethod* m = d.dev.pDriver->pMethods;
    for (; m != nullptr && m->method != nullptr; ++m) {
        if (m->methodId == VXB_METHOD_DRIVER_UNLINK) {
            (void)m->method(&d.dev); // the driver reports its own failure
        }
    }
    d.dev.pDriver = nullptr;
    d.dev.pName = nullptr;
    d.dev.pDrvCtrl = nullptr;
    d.phasesRun = kNone;
    d.unitTaken = false;
}
} // namespace

STATUS vxbDriverUnregister(vxbDevRegInfo* pDevInfo)
{
    Layer& l = layer();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    auto it = std::find(l.drivers.begin(), l.drivers.end(), pDevInfo);
    if (pDevInfo == nullptr || it == l.drivers.end()) {
        return ERROR;
    }
    for (Device& d : l.devices) {
        if (d.dev.pDriver == pDevInfo) {
            unlink(d);
        }
    }
    l.drivers.erase(it);
    return OK;
}

STATUS vxbNextUnitGet(VXB_DEVICE_ID pDev)
{
    if (pDev == nullptr || pDev->pDriver == nullptr) {
        return ERROR;
    }
    Layer& l = layer();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    int next = 0;
    Device* self = nullptr;
    for (Device& d : l.devices) {
        if (&d.dev == pDev) {
            self = &d;
        } else if (d.unitTaken && d.dev.pDriver == pDev->pDriver) {
            next = std::max(next, d.dev.unitNumber + 1);
        }
    }
    if (self == nullptr || self->unitTaken) {
        return self == nullptr ? ERROR : OK;
    }
    self->unitTaken = true;
    pDev->unitNumber = next;
    return OK;
}

VXB_DEVICE_ID vxbInstByNameFind(const char* name, int unit)
{
    Layer& l = layer();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    for (Device& d : l.devices) {
        if (d.unitTaken && d.dev.pName != nullptr && strcmp(d.dev.pName, name) == 0 && d.dev.unitNumber == unit) {
            return &d.dev;
        }
    }
    return nullptr;
}

STATUS vxbPciDevCfgRead(VXB_DEVICE_ID pDev, UINT32 offset, UINT32 width, void* pData)
{
    if (pDev == nullptr || pData == nullptr) {
        return ERROR;
    }
    UINT32 value = 0;
    STATUS status = pciConfigRead(pDev->pciLocation, offset, width, &value);
    memcpy(pData, &value, std::min<UINT32>(width, sizeof(value)));
    return status;
}

STATUS vxbPciDevCfgWrite(VXB_DEVICE_ID pDev, UINT32 offset, UINT32 width, UINT32 data)
{
    return pDev == nullptr ? ERROR : pciConfigWrite(pDev->pciLocation, offset, width, data);
}

STATUS vxbRegMap(VXB_DEVICE_ID pDev, int index, void** pHandle)
{
    if (pDev == nullptr || pHandle == nullptr || index < 0 || index >= VXB_MAXBARS ||
        pDev->regBaseFlags[index] != VXB_REG_MEM) {
        return ERROR;
    }
    Layer& l = layer();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    for (Device& d : l.devices) {
        if (&d.dev == pDev) {
            *pHandle = &d.handles[index];
            return OK;
        }
    }
    return ERROR;
}

namespace {
bool memoryEnabled(void* handle)
{
    UINT32 command = 0;
    return pciConfigRead(static_cast<RegHandle*>(handle)->at, PCI_CFG_COMMAND, 2, &command) == OK &&
           (command & PCI_CMD_MEM_ENABLE) != 0;
}

UINT32 busAddress(UINT32* address) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(address)); }
} // namespace

UINT32 vxbRead32(void* handle, UINT32* address)
{
    if (!memoryEnabled(handle)) {
        return 0xFFFFFFFF;
    }
    return gBridge.load(std::memory_order_acquire)->bridge.read32(busAddress(address));
}

void vxbWrite32(void* handle, UINT32* address, UINT32 data)
{
    if (memoryEnabled(handle)) {
        gBridge.load(std::memory_order_acquire)->bridge.write32(busAddress(address), data);
    }
}

STATUS vxbIntConnect(VXB_DEVICE_ID pDev, int index, VOIDFUNCPTR isr, void* arg)
{
    if (pDev == nullptr || index != 0) {
        return ERROR;
    }
    return intConnect(INUM_TO_IVEC(pDev->pciIntVector), isr, reinterpret_cast<_Vx_usr_arg_t>(arg));
}

STATUS vxbIntDisconnect(VXB_DEVICE_ID pDev, int index, VOIDFUNCPTR isr, void* arg)
{
    if (pDev == nullptr || index != 0) {
        return ERROR;
    }
    return intDisconnect(INUM_TO_IVEC(pDev->pciIntVector), isr, reinterpret_cast<_Vx_usr_arg_t>(arg));
}

STATUS vxbIntReroute(VXB_DEVICE_ID pDev, int index, cpuset_t destCpu)
{
    return pDev != nullptr && index == 0 && destCpu == 1 ? OK : ERROR;
}

STATUS vxbIntEnable(VXB_DEVICE_ID pDev, int index, VOIDFUNCPTR, void*)
{
    return pDev != nullptr && index == 0 ? intEnable(pDev->pciIntVector) : ERROR;
}

STATUS vxbIntDisable(VXB_DEVICE_ID pDev, int index, VOIDFUNCPTR, void*)
{
    return pDev != nullptr && index == 0 ? intDisable(pDev->pciIntVector) : ERROR;
}

void vxbInit()
{
    void (*scan)() = gBridge.load(std::memory_order_acquire)->bridge.scan;
    if (scan != nullptr) {
        scan();
    }
    advance(kInit1);
}

void vxbDevInit() { advance(kInit2); }

void vxbDevConnect() { advance(kConnect); }

namespace detail {

PciHostBridge pciHostBridgeSet(const PciHostBridge& bridge)
{
    auto* installed = new InstalledBridge{bridge, nullptr};
    installed->replaced = gBridge.exchange(installed, std::memory_order_acq_rel);
    return installed->replaced->bridge;
}

void vxbReset()
{
    Layer& l = layer();
    std::lock_guard<std::recursive_mutex> lock(l.mutex);
    l.devices.clear();
    l.drivers.clear();
    l.phase = kNone;
    pciBusReset();
}

} // namespace detail

} // namespace vx
