// The kernel shell calls every routine through one word-argument form; a
// routine of any signature is registered through this cast.
#pragma once

#include "platform/vx/vxTypes.h"

template <typename Routine>
FUNCPTR shellRoutine(Routine routine)
{
    return reinterpret_cast<FUNCPTR>(reinterpret_cast<void (*)()>(routine));
}
