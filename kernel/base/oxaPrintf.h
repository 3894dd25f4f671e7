// The kernel drivers' console print: every line carries the local time and
// the calling task's name. Safe at interrupt level, where the line goes to
// the operating system's deferred log instead.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/vx/vxTypes.h"

constexpr size_t kOxaMessageSize = 1024;
constexpr size_t kOxaTimeStampSize = 64;

void OxaPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Queues the formatted line on the operating system's deferred log, with
// no time stamp: the levelled log lines of drivers. Safe where OxaPrintf is.
void OxaDeferredLog(const char* format, va_list args);

// Writes the local time as "%Y-%m-%d %H:%M:%S: " and returns its length.
int mvGetCurrentTime(char* buffer, size_t size);
// The same for a given calendar time.
int mvFormatTime(char* buffer, size_t size, UINT32 calendarTime);
