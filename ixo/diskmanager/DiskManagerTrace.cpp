/*
 * Streams the prefixes that open trace messages: a source position, or the calling task's name.
 */
#include "ixo/diskmanager/DiskManagerTrace.h"

#include <ostream>

#include "ixo/foundation/OsTrace.h"

std::ostream& operator<<(std::ostream& os, TraceOrigin origin)
{
    return os << origin.where << ':' << origin.line << ' ';
}

std::ostream& operator<<(std::ostream& os, CallerTask) { return os << "[" << selfThreadName() << "] "; }
