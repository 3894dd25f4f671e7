// What the operating-system layer's error traces share: whether console
// tracing is on, and the thread names they are prefixed with
// ("[name] function: message").
#pragma once

#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"

inline bool osTracing() { return Trace::IsEnabled() && coutTrace.IsTracing(); }

// "" for a thread that no longer exists.
inline const char* threadNameOf(int tid)
{
    const char* name = vx::taskName(tid);
    return name != nullptr ? name : "";
}

inline const char* selfThreadName() { return threadNameOf(vx::taskIdSelf()); }
