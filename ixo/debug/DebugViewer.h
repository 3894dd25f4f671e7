// The debug viewer: an interactive text menu on the process's standard
// input and output, run on the main thread when the process is started with
// its debug-interface option. Each choice is sent on the debug message
// channel with the menu number as its request code, and the reply chunks
// are joined and printed.
#pragma once

// Serves the operator until the end of the input; returns at once when a
// queue of the channel cannot be opened.
void DebugViewerMain();
