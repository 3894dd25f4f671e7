#include "platform/board/pciFunctions.h"

#include "platform/board/boardDescription.h"
#include "platform/board/regBus.h"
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

struct Population {
    Controller controller;
    int count;
};

Population populationOf(int boardType)
{
    switch (boardType) {
    case 0:
    case 2:
    case 6:
    case 9: return {k9120, 2};
    case 1: return {k9122, 2};
    case 5: return {k9122, 1};
    case 3:
    case 4: return {k9170, 4};
    case 7: return {k9170, 5};
    default: return {k9120, 0};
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
    desc.bars[kAhciBarIndex] = {PciBarKind::Memory, kPcieMemoryBase + kPcieMemoryStride * UINT32(port),
                                kAhciBarSize};
    desc.intVector = kPcieIntVectorBase + port;
    return desc;
}

const bool registered = [] {
    detail::pciHostBridgeSet({detail::boardPciBusScan, read32, write32});
    return true;
}();

} // namespace

std::vector<PciFunctionDesc> boardPciFunctions(int boardType)
{
    Population population = populationOf(boardType);
    std::vector<PciFunctionDesc> functions;
    for (int port = 0; port < population.count; ++port) {
        functions.push_back(controllerOnPort(population.controller, port));
    }
    return functions;
}

namespace detail {

void boardPciBusScan()
{
    for (const PciFunctionDesc& desc : boardPciFunctions(boardType())) {
        // A later boot scans again: the functions are already on the bus.
        (void)pciFunctionAdd(desc);
    }
}

} // namespace detail

} // namespace vx
