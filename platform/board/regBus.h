// The board's register bus: every register access of a driver goes through
// these accessors, which hand it to the device model that owns the address.
// A model may own a range inside another model's range (a device inside the
// SoC's internal register window); the innermost owner answers. An access
// that no model owns is a bus error: it is counted and reported once per
// address, and reads return all ones.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

UINT8 read8(UINT32 address);
UINT16 read16(UINT32 address);
UINT32 read32(UINT32 address);
void write8(UINT32 address, UINT8 value);
void write16(UINT32 address, UINT16 value);
void write32(UINT32 address, UINT32 value);

// A device model's registers. The callbacks receive the offset from `base`
// and the access width in bytes (1, 2 or 4); accesses are naturally aligned.
struct RegModel {
    const char* name;
    UINT32 base;
    UINT32 size;
    void* context;
    UINT32 (*read)(void* context, UINT32 offset, unsigned width);
    void (*write)(void* context, UINT32 offset, UINT32 value, unsigned width);
};

// Fails when the range is empty, wraps, or overlaps another model's range
// without lying wholly inside or around it.
STATUS regBusAttach(const RegModel& model);
// Removes the model attached at exactly `base`.
STATUS regBusDetach(UINT32 base);

// A bus master's 32-bit read of the register a model owns at the aligned
// address (a DMA engine's read through an address window); false, and no
// bus error, where no model owns it.
bool regBusReadOwned(UINT32 address, UINT32* value);

// Bus errors so far (unmapped or misaligned accesses) and the last address.
UINT32 regBusErrorCount();
UINT32 regBusLastErrorAddress();

} // namespace vx
