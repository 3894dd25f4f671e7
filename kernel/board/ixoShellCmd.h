// The kernel shell's own command words: "ixo" hands the rest of the line to
// the storage process's console (every console command of the storage
// engine can be typed on the kernel console), and "k" is the topic under
// which kernel drivers register their commands. Also the kernel
// diagnostics mode kept in the kernel information store.
#pragma once

#include "platform/vx/msgQLib.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/vxTypes.h"

// "/debugMsgQIn"; null until ixoCmdInit has opened it.
extern MSG_Q_ID debugMsgQ;
// A passthrough command waits this long for room in the queue.
constexpr int kIxoCmdSendTimeoutSeconds = 300;

constexpr const char* kKernelDiagModeKey = "/KernelDiags/SetMode";
extern int kernelDiagMode;

// Opens (creating when absent) "/debugMsgQIn" with room for one request.
MSG_Q_ID createDebugMsgQ();

// The shell command set-up: "ixo" and "k" with their topics.
void ixoCmdInit();
void kCmdInit();

// The rest of an "ixo" line: sent to the process console; 0 for no text, 1
// for a text over 256 characters, else the send's result.
int ixoCmdHandler(const char* text);
// Waits, up to the passthrough time-out, until the process has run every
// command sent to it: at the end of the console's input, so that the power
// goes only after the last "ixo" line has run.
void ixoCmdWaitHandled();
// Sends {req, no output, first parameter} waiting without limit.
[[nodiscard]] int sendDebugMsg(UINT32 req, UINT32 param);

// Runs the "k" family command the text names ("disk show 3" runs "k disk
// show" with argv {"k disk show", "3"}); text naming none prints
// "kCmdRequest:\n". The command's result, else 0.
int kCmdHandler(const char* text);
// A name of several words beginning "k " joins the family run by "k"
// (its routine takes argc and argv); any other is a shell command under
// the "k" topic.
[[nodiscard]] STATUS kCmdAdd(const vx::SHELL_CMD* command);
[[nodiscard]] STATUS kCmdAddMulti(const vx::SHELL_CMD* commands, int count);
// A new topic with its wrapper command and the commands of an array that
// ends at an entry without a name.
[[nodiscard]] STATUS kCmdCreateGroup(const char* topic, const vx::SHELL_CMD* command, const vx::SHELL_CMD* commands);

// Prints a shell command record.
void dsc(const vx::SHELL_CMD* command);

// The kernel information store's value of the diagnostics mode.
int kernelDiagModeGet();
// The store's handler for the entry: the mode is the value's first byte.
int setProcfsKernelDiagsMode(UINT32 param, void* value, UINT32* length);
