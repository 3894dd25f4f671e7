// The "speed" console command: how fast the controller's processor runs a
// counting loop and reads, writes and copies memory in the first- and
// second-level caches and in main memory. The figures go to the
// time-stamped console, never to the caller's stream.
#pragma once

#include <ostream>

// Ignores its arguments and its stream; always 0.
int SpeedCommandhandler(int argc, char** argv, std::ostream& out);
