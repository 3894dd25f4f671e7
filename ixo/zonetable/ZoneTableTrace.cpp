/*
 * Formats a printf-style error text and writes it to the zone error trace behind the file's base
 * name and line, unless tracing is off.
 */
#include "ixo/zonetable/ZoneTableTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void zoneTableErrorLine(const char* file, unsigned int line, const char* format, ...)
{
    if (!Trace::IsEnabled() || !zoneTraceErrorFlow.IsTracing()) {
        return;
    }
    // Longer texts are cut to 1023 characters.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const char* slash = std::strrchr(file, '/');
    tracef(zoneTraceErrorFlow, "%s:%u %s\n", slash != nullptr ? slash + 1 : file, line, text);
}
