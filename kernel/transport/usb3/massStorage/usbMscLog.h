// The mass-storage function's levelled lines, gated by `usbTgtMscDebug`:
// error lines ("ERRR: usbTgtMsc - " with the caller's file and line) from
// level 1, warnings ("WARN: usbTgtMsc - ") from 2, trace lines as given
// from the level they name (3 or 4). They go through the deferred log, so
// the command paths may print them from the controller's task.
#pragma once

#include <source_location>

#include "platform/vx/vxTypes.h"

// A format with the place it was written.
struct UsbMscLogText {
    const char* format;
    std::source_location where;
    UsbMscLogText(const char* text, std::source_location at = std::source_location::current())
        : format(text), where(at)
    {
    }
};

void usbMscErr(UsbMscLogText text, ...);
void usbMscWarn(UsbMscLogText text, ...);
void usbMscTrace(UINT32 level, const char* format, ...) __attribute__((format(printf, 2, 3)));
