// Journal records keep this process's addresses (the cache handles of the
// writes, the heap lists of a set's extra handles) in 32-bit fields, too
// narrow for an address: each stands for one as a handle from this table.
// A handle is good once, in the process that was given it: one from an
// earlier run (a journal kept across a restart), or one already taken
// back, reads as none, so such a record's addresses are never followed.
// A handle taken back may be given again later: whoever takes one clears
// the field that held it.
#pragma once

#include "platform/vx/vxTypes.h"

namespace j2handles {

// A new handle for the address (0 for null). More live handles than the
// journal's records can hold is a broken invariant.
UINT32 put(void* address);
// The handle's address, which the handle then no longer names; null for 0,
// a handle of another run, or one taken already.
void* take(UINT32 handle);

} // namespace j2handles
