#include "platform/board/pciFunctions.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/board/ahciHba.h"
#include "platform/board/boardDescription.h"
#include "platform/board/bootProtocol.h"
#include "platform/board/regBus.h"
#include "platform/board/usb3382.h"
#include "platform/board/usb3382Regs.h"
#include "platform/board/usbCable.h"
#include "platform/vx/intLib.h"
#include "platform/vx/vxBus.h"

namespace vx {
namespace {

struct Controller {
    UINT16 deviceId;
    UINT8 revisionId;
};

// The 5-slot boards carry 88SE9120s, Nubo and Varnett 88SE9122s, the 8- and
// 9-slot ones 88SE9170s.
constexpr Controller k9120{kMarvell9120DeviceId, 0x20};
constexpr Controller k9122{kMarvell9122DeviceId, 0x20};
constexpr Controller k9170{kMarvell9170DeviceId, 0x12};

constexpr int kMaxControllers = 5;
constexpr unsigned kPortsPerController = 2;
constexpr int kNoBay = -1;

// The bay behind each port of each controller, as the backplane of the
// board type wires them.
using ControllerBays = int[kPortsPerController];

struct Population {
    Controller controller;
    int count;
    ControllerBays bays[kMaxControllers];
};

constexpr Population kFiveSlot{k9120, 2, {{3, 4}, {1, 2}}};
constexpr Population kNubo{k9122, 2, {{2, 0}, {1, 3}}};
constexpr Population kVarnett{k9122, 1, {{0, 1}}};
constexpr Population kTul{k9120, 2, {{3, 4}, {1, 2}}};
constexpr Population kEightSlot{k9170, 4, {{1, 0}, {3, 2}, {5, 4}, {7, 6}}};
constexpr Population kPixol{k9170, 5, {{4, 0}, {8, kNoBay}, {5, 1}, {6, 2}, {7, 3}}};
constexpr Population kNone{k9120, 0, {}};

const Population& populationOf(int boardType)
{
    switch (boardType) {
    case 0:
    case 2:
    case 9:
        return kFiveSlot;
    case 1:
        return kNubo;
    case 5:
        return kVarnett;
    case 6:
        return kTul;
    case 3:
    case 4:
        return kEightSlot;
    case 7:
        return kPixol;
    default:
        return kNone;
    }
}

// The controller's I/O BARs (8, 4, 8, 4 and 16 bytes) packed into the
// port's I/O window.
constexpr UINT32 kIoBarSizes[kAhciBarIndex] = {8, 4, 8, 4, 16};
constexpr UINT32 kIoBarOffsets[kAhciBarIndex] = {0x00, 0x08, 0x10, 0x18, 0x20};

PciFunctionDesc controllerOnPort(const Controller& controller, int port)
{
    PciFunctionDesc desc{};
    desc.location = {static_cast<UINT8>(port + 1), 0, 0};
    desc.vendorId = kMarvellVendorId;
    desc.deviceId = controller.deviceId;
    desc.revisionId = controller.revisionId;
    desc.classCode = kAhciClassCode;
    for (int i = 0; i < kAhciBarIndex; ++i) {
        desc.bars[i] = {PciBarKind::Io, kPcieIoStride * UINT32(port) + kIoBarOffsets[i], kIoBarSizes[i]};
    }
    desc.bars[kAhciBarIndex] = {PciBarKind::Memory, kPcieMemoryBase + kPcieMemoryStride * UINT32(port), kAhciBarSize};
    desc.intVector = kPcieIntVectorBase + port;
    return desc;
}

PciFunctionDesc usbOnPort()
{
    PciFunctionDesc desc{};
    desc.location = {static_cast<UINT8>(kUsbPciePort + 1), 0, 0};
    desc.vendorId = kPlxVendorId;
    desc.deviceId = kPlx3382DeviceId;
    desc.revisionId = boardUsbRevision();
    desc.classCode = kPlxClassCode;
    desc.bars[kUsbBarIndex] = {PciBarKind::Memory, kPcieMemoryBase + kPcieMemoryStride * kUsbPciePort, kPlxWindowSize};
    desc.intVector = kPcieIntVectorBase + int(kUsbPciePort);
    desc.express = true;
    desc.words[0] = {kPlxCfgDevCtl, 0x2000, kPlxCfgMaxReadReqMask}; // 512-byte read requests out of reset
    desc.words[1] = {kPlxCfgAaTuning, 0, kPlxCfgAaTuningBits};
    return desc;
}

const bool registered = [] {
    detail::pciHostBridgeSet({detail::boardPciBusScan, read32, write32});
    return true;
}();

} // namespace

std::vector<PciFunctionDesc> boardPciFunctions(int boardType)
{
    const Population& population = populationOf(boardType);
    std::vector<PciFunctionDesc> functions;
    for (int port = 0; port < population.count; ++port) {
        functions.push_back(controllerOnPort(population.controller, port));
    }
    return functions;
}

namespace {

struct BoardControllers {
    std::mutex mutex;
    std::map<UINT32, AhciHba*> byBase;
};
BoardControllers& boardControllers()
{
    static BoardControllers* c = new BoardControllers; // outlives every controller
    return *c;
}

// The controller behind a function's AHCI BAR, created once: a later boot
// finds it there, as a warm reboot finds the hardware.
void controllerAttach(const PciFunctionDesc& desc, const ControllerBays& bays)
{
    BoardControllers& c = boardControllers();
    std::lock_guard<std::mutex> lock(c.mutex);
    const UINT32 base = desc.bars[kAhciBarIndex].base;
    if (c.byBase.count(base) != 0) {
        return;
    }
    constexpr unsigned kCommandSlots = 32;
    constexpr unsigned kSixGbps = 3;
    constexpr UINT32 kBothPorts = 0x3;
    AhciHba* hba = ahciHbaCreate({"AHCI", base, kPortsPerController, kBothPorts, kCommandSlots, kSixGbps, true, bays});
    if (hba == nullptr) {
        return;
    }
    const int vector = desc.intVector;
    ahciHbaInterruptHook(hba, [vector](bool asserted) { intLevelSetHere(vector, asserted ? TRUE : FALSE); });
    c.byBase[base] = hba;
}

} // namespace

namespace {

std::mutex& usbMutex()
{
    static std::mutex* m = new std::mutex; // outlives the controller
    return *m;
}
Usb3382* gUsb = nullptr;

// The unit going away (reboot, power-off) pulls the cable.
void usbCableCut(int /*status*/)
{
    std::lock_guard<std::mutex> lock(usbMutex());
    if (gUsb != nullptr) {
        usb3382CableClose(gUsb);
    }
}

// Created once, as the AHCI controllers are; each boot resets it (the
// port's reset) and opens the socket of the state folder it boots on.
void usbControllerAttach(const PciFunctionDesc& desc)
{
    std::lock_guard<std::mutex> lock(usbMutex());
    if (gUsb == nullptr) {
        const Usb3382Config config{"USB3382", desc.bars[kUsbBarIndex].base, desc.deviceId, desc.revisionId};
        gUsb = usb3382Create(config);
        if (gUsb == nullptr) {
            return;
        }
        const int vector = desc.intVector;
        // The routine runs on the model's thread that raised the line, as
        // the disks' does: a wake-up of the interrupt thread would come
        // before each of a command's interrupts.
        usb3382InterruptHook(gUsb, [vector](bool asserted) { intLevelSetHere(vector, asserted ? TRUE : FALSE); });
        (void)boardExitHookAdd(usbCableCut);
    } else {
        usb3382Reset(gUsb);
    }
    if (usb3382CableListen(gUsb, usbCableSocketPath()) != OK) {
        fprintf(stderr, "%s: cannot open the USB cable's socket\n", usbCableSocketPath().c_str());
    }
}

} // namespace

PciFunctionDesc boardUsbFunction() { return usbOnPort(); }

Usb3382* boardUsb3382()
{
    std::lock_guard<std::mutex> lock(usbMutex());
    return gUsb;
}

AhciHba* boardAhciHba(int index)
{
    std::vector<PciFunctionDesc> functions = boardPciFunctions(boardType());
    if (index < 0 || size_t(index) >= functions.size()) {
        return nullptr;
    }
    BoardControllers& c = boardControllers();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.byBase.find(functions[size_t(index)].bars[kAhciBarIndex].base);
    return it != c.byBase.end() ? it->second : nullptr;
}

namespace detail {

void boardPciBusScan()
{
    const int type = boardType();
    const Population& population = populationOf(type);
    std::vector<PciFunctionDesc> functions = boardPciFunctions(type);
    for (size_t n = 0; n < functions.size(); ++n) {
        // A later boot scans again: the functions are already on the bus.
        (void)pciFunctionAdd(functions[n]);
        controllerAttach(functions[n], population.bays[n]);
    }
    const PciFunctionDesc usb = usbOnPort();
    (void)pciFunctionAdd(usb);
    usbControllerAttach(usb);
}

} // namespace detail

} // namespace vx
