// The disk manager's trace switches (group "dm"), shared by the disk
// manager's and the disk queues' files, and the places their messages name
// at the start of a line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <source_location>

#include "ixo/foundation/Trace.h"

extern Trace DMTraceVrblFlow;
extern Trace DMTraceVrbmFlow;
extern Trace DMTraceVrbhFlow;
extern Trace DMTraceErrorFlow;
extern Trace DMTraceInfoAll;
extern Trace DMTraceVrbhRead;
extern Trace DMTraceVrbhWrite;

// "<where>:<line> ", streamed first: TRACE(t) << dmAt() << ...
struct TraceOrigin {
    const char* where;
    std::uint_least32_t line;
};
std::ostream& operator<<(std::ostream& os, TraceOrigin origin);

// "[<calling task's name>] ", streamed first.
struct CallerTask {};
std::ostream& operator<<(std::ostream& os, CallerTask);

// The caller's line in the disk manager's messages.
inline TraceOrigin dmAt(std::source_location at = std::source_location::current())
{
    return {"DiskManager", at.line()};
}
// The caller's line in the disk queues' messages.
inline TraceOrigin dqAt(std::source_location at = std::source_location::current()) { return {"DiskQueue", at.line()}; }
// The caller's source file and line: the disk objects' messages.
inline TraceOrigin fileAt(std::source_location at = std::source_location::current())
{
    return {at.file_name(), at.line()};
}
