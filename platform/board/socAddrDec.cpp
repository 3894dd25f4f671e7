#include "platform/board/socAddrDec.h"

namespace vx {
namespace {

constexpr MV_TARGET_ATTRIB kTargets[MAX_TARGETS] = {
    {0x0E, kDramTargetId}, // SDRAM_CS0
    {0x0D, kDramTargetId}, // SDRAM_CS1
    {0x0B, kDramTargetId}, // SDRAM_CS2
    {0x07, kDramTargetId}, // SDRAM_CS3
    {0xE8, kPex0TargetId}, // PEX0_MEM
    {0xE0, kPex0TargetId}, // PEX0_IO
    {0x1E, 1},             // SPI_CS0: the device bus
};

} // namespace

MV_STATUS mvCtrlAttribGet(MV_TARGET target, MV_TARGET_ATTRIB* attrib)
{
    if (attrib == nullptr || target < SDRAM_CS0 || target >= MAX_TARGETS) {
        return MV_BAD_PARAM;
    }
    *attrib = kTargets[target];
    return MV_OK;
}

} // namespace vx
