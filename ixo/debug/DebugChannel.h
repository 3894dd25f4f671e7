// The debug message channel of the developer console: command lines arrive
// in DebugMsgRequest records on "/debugMsgQIn" and run on the request
// threads "tDebug1" and "tDebug2" (DebugClass::RequestHandler); their output
// goes to the console or back in DebugMsgReply chunks on "/debugMsgQOut".
// Every client that reads replies shares that one queue, so a client holds
// a DebugChannelSession from its request to its reply's last chunk, and the
// request threads send one reply's chunks at a time.
#pragma once

#include "ixo/foundation/Trace.h"
#include "platform/vx/msgQLib.h"

// Room for the word pointers of one command line.
constexpr int kMaxCommandWords = 100;

// Splits a line into words: blanks separate words, double quotes make one
// word of what they enclose. Each word is newly allocated; the caller frees
// them with freeCommandWords, whatever the result. False for an unclosed
// quote or 100 words or more.
[[nodiscard]] bool parseCommandLine(const char* line, int& argc, char** argv);
void freeCommandWords(int argc, char** argv);

// The entry of request thread n.
int debugMsgHandler(int n);

// The channel's queues, opened by name and created when absent.
MSG_Q_ID debugMsgQInOpen();
MSG_Q_ID debugMsgQOutOpen();

// The request path's traces: the command's progress, and the timing of its
// collection and of each reply chunk.
extern Trace ixoPassTraceVRBMFlow;
extern Trace diagsTraceVRBLFlow;

class DebugChannelSession {
public:
    DebugChannelSession();
    ~DebugChannelSession();
    DebugChannelSession(const DebugChannelSession&) = delete;
    DebugChannelSession& operator=(const DebugChannelSession&) = delete;
};
