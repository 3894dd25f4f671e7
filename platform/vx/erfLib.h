// Event reporting: components subscribe handlers to an event category and
// type; raising an event runs every matching handler, on the event task
// "tErfTask" (asynchronous, in the order raised) or in the raiser.
#pragma once

#include "platform/vx/vxTypes.h"

using ERF_HANDLER = void (*)(UINT16 category, UINT16 type, void* eventData, void* userData);
// Runs after every handler has seen the event.
using ERF_FREE_FUNC = void (*)(void* eventData);

constexpr int ERF_ASYNC_PROC = 1;
constexpr int ERF_SYNC_PROC = 2;

namespace vx {

// The same handler with the same user data is registered once (EEXIST).
STATUS erfHandlerRegister(UINT16 category, UINT16 type, ERF_HANDLER handler, void* userData);
STATUS erfHandlerUnregister(UINT16 category, UINT16 type, ERF_HANDLER handler, void* userData);
STATUS erfEventRaise(UINT16 category, UINT16 type, int processingType, void* eventData, ERF_FREE_FUNC freeFunc);

} // namespace vx
