// The process's stream for developer debug lines ("<module>: <message>",
// flushed at once). Bound at load time, so it is usable from any start-up
// constructor that has the standard streams.
#pragma once

#include <ostream>

extern std::ostream& dbgStream;
