// The kernel shell: commands registered by name under topics, and the
// interpreter that runs a command line on the calling task, from the
// console or from a test.
//
// A command line is the command's name and its arguments, separated by
// blanks or commas: "bspTaskAdjust tX, -2", "rdreg 0x10", "tableDump 0x1000 4
// \"title\" 1". Integers are decimal or 0x-hexadecimal, optionally signed;
// strings are bare words or double-quoted (with \" \\ \n \t). A command whose
// argument description is ":" receives the rest of the line as one string:
// "ixo help" passes "help".
#pragma once

#include <cstdio>

#include "platform/vx/errnoLib.h"
#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int M_shellLib = 0xC8;
constexpr int S_shellLib_UNKNOWN_COMMAND = errnoModule(M_shellLib, 1);
constexpr int S_shellLib_UNKNOWN_TOPIC = errnoModule(M_shellLib, 2);
constexpr int S_shellLib_NAME_CLASH = errnoModule(M_shellLib, 3);
constexpr int S_shellLib_BAD_DESCRIPTION = errnoModule(M_shellLib, 4);
constexpr int S_shellLib_SYNTAX = errnoModule(M_shellLib, 5);
constexpr int S_shellLib_BAD_ARGUMENT = errnoModule(M_shellLib, 6);
constexpr int S_shellLib_TOO_MANY_ARGS = errnoModule(M_shellLib, 7);
constexpr int S_shellLib_COMMAND_THREW = errnoModule(M_shellLib, 8);

constexpr int SHELL_MAX_ARGS = 10;

struct SHELL_CMD {
    const char* name;
    // Called with one word per argument: an int, or a char* for a string.
    FUNCPTR func;
    // The arguments, one letter each: 'i' integer, 's' string; or ":" for
    // the rest of the line as one string; null or "" for none. Arguments
    // left out of a line are passed as 0 or "".
    const char* opt;
    const char* shortDesc;
    const char* fullDesc;
    const char* synopsis; // "%s" stands for the command's name
};

// A topic groups commands in the help listing. Adding it again with the
// same description is harmless.
STATUS shellCmdTopicAdd(const char* topic, const char* description);

// Adds a command under an existing topic; the texts are copied. Adding the
// same command (name, routine, arguments) again is harmless; another
// command of that name is refused.
STATUS shellCmdAdd(const char* topic, const SHELL_CMD* cmd);

// Runs a command line and returns the command's result. A blank line runs
// nothing and returns 0. An unknown command, an argument that does not
// fit, or a command that ends by throwing returns ERROR with errno set,
// after a message on standard output.
int shellExecute(const char* line);

// With no subject (null or ""), lists every topic with its commands; with a
// command's or a topic's name, describes that. The "help" command prints
// this on standard output.
STATUS shellHelpPrint(FILE* out, const char* subject);

// The board's own commands (its controls: "board"): the console is the
// board's, so their lines act as soon as they reach the head of the input,
// also while no shell reads it (during start-up, or in a start-up that never
// ends); every other line waits its turn for the shell. Adding one again
// changes nothing.
STATUS shellBoardCommandAdd(const char* name);

// What the head of the console's input holds once the board's lines there
// have run.
enum class ConsoleHead {
    Empty,     // nothing yet
    ShellLine, // a line that waits for the shell
    Partial,   // the start of a line
    Ended,     // the end of input
    Unseen,    // input that cannot be looked into before it is read
};
// Runs, in order, the board's lines waiting at the head of the input on
// `fd`, without reading further; returns what is left at its head.
ConsoleHead shellBoardLinesRun(int fd);

// Reads command lines from a descriptor until end of input and runs each,
// printing its value. It reads a character at a time, so that the lines it
// has not reached stay in the descriptor for whoever reads it next (the
// next boot's shell).
void shellConsole(int fd);

// Run at the end of the console's input, in the order added, before the
// power button is pressed: each waits (for a bounded time) until work that
// the input's lines handed on elsewhere has finished. Adding one again
// changes nothing.
using ShellInputEndHook = void (*)();
STATUS shellInputEndHookAdd(ShellInputEndHook hook);
// What the console does at the end of its input: the hooks, then the
// console text still in the capture passed on, then the power button.
void shellInputEnd();

// The console shell task "tShell0": reads standard input, then presses the
// power button at its end.
TASK_ID shellConsoleStart();

} // namespace vx
