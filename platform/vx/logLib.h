// Deferred console messages: logMsg queues a format and six arguments for
// the log task "tLogTask", which formats and prints them later, each
// prefixed with the sending task ("0x%x (%s): ") or "interrupt: ". The
// arguments are formatted when printed, so what they point to must outlive
// the call. A task waits for room in a full queue; in interrupt context
// logMsg never waits: a message that finds the queue full is dropped and
// counted, and the log task reports the loss before its next output.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int kLogMaxMsgs = 50;

// Starts the log task with a queue of maxMsgs messages (the I/O system's
// start-up does so); a later call changes only the descriptor. fd -1
// follows the global standard error.
STATUS logInit(int fd, int maxMsgs);
// Returns the bytes queued, or EOF when the message was dropped.
int logMsg(const char* fmt, _Vx_usr_arg_t a1 = 0, _Vx_usr_arg_t a2 = 0, _Vx_usr_arg_t a3 = 0, _Vx_usr_arg_t a4 = 0,
           _Vx_usr_arg_t a5 = 0, _Vx_usr_arg_t a6 = 0);
// Where the log task prints; -1 follows the global standard error.
void logFdSet(int fd);
// Returns once every message queued before the call has been printed: for
// a program about to end, whose log task would not get to them.
void logFlush();

} // namespace vx
