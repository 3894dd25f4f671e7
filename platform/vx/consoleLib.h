// The board's console on the host. The console line "/tyCo/0" prints on the
// host's original standard output. consoleInit captures the host's
// descriptors 1 and 2, so that whatever any code prints through the C
// library (printf, std::cout, a process's output) reaches the platform's
// global standard output and error, and so whatever the kernel redirects
// them to (its console re-route driver), as all console text does on the
// board.
#pragma once

#include "platform/vx/ttyLib.h"
#include "platform/vx/vxTypes.h"

namespace vx {

// Replaces the host's descriptors 1 and 2 with pipes that a platform thread
// forwards to the global standard output and error. Standard output becomes
// line-buffered. Calling it again changes nothing.
STATUS consoleInit();
// Forwards everything printed so far before it returns (before a crash
// report, before the program ends).
void consoleFlush();
// Forwards what the capture holds without waiting on the C library's
// streams, and on the forwarder only for a moment: for the board's end,
// where a stopped task may hold either.
void consoleDrainAtEnd();
// Polled output: from now on what the C library's standard output and error
// streams receive is written to the global standard output and error within
// the write itself, without the forwarder, so that what is printed just
// before a reset or a power cut is not lost. Text still waiting in the
// capture goes first. Without the capture those streams write to the host's
// descriptors directly already. Lasts until consoleRelease.
void consolePolledOutput();
// Forwards what is left and gives the host its descriptors 1 and 2 back.
STATUS consoleRelease();

// The board's power button as the console presses it (at the end of its
// input). The board connects it; pressing an unconnected button says so and
// does nothing.
using ConsolePowerButton = void (*)();
void consolePowerButtonConnect(ConsolePowerButton press);
void consolePowerButtonPress();

// The far end of the console line: the host's terminal.
const SerialFarEnd* consoleTerminal();

} // namespace vx
