// The request that carries one console command to the storage process's
// console command service on the queue "/debugMsgQIn" (one message deep):
// the kernel shell's "ixo" command and the management protocol's debug
// proxy fill it.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

namespace zelko::abi {

constexpr UINT32 kDebugMsgRunCommand = 13;

// Where the process prints the command's answer. The process prints the
// output of kDebugOutputNone on its console once the command has finished.
constexpr UINT32 kDebugOutputNone = 0;
constexpr UINT32 kDebugOutputReplyQueue = 1; // DebugMsgReply messages on "/debugMsgQOut"
constexpr UINT32 kDebugOutputConsole = 2;    // typed on the kernel console

constexpr int kDebugMsgParams = 10;
// Text of at most 256 characters, its terminator and one spare byte.
constexpr size_t kDebugMsgTextMax = 256;
constexpr size_t kDebugMsgTextField = 258;

struct DebugMsgRequest {
    UINT32 req;
    UINT32 outputLoc;
    UINT32 param[kDebugMsgParams];
    char string_param[kDebugMsgTextField];
    UINT8 reserved[2];
};
static_assert(sizeof(DebugMsgRequest) == 308);
static_assert(offsetof(DebugMsgRequest, param) == 8);
static_assert(offsetof(DebugMsgRequest, string_param) == 48);

// One chunk of a command's output on "/debugMsgQOut" (one message deep): a
// reply is a series of chunks, the last with `more` 0.
constexpr size_t kDebugMsgReplyData = 32768;

struct DebugMsgReply {
    UINT32 more;
    // Not 0: the reply failed.
    UINT32 error;
    UINT32 length;
    char data[kDebugMsgReplyData];
};
static_assert(sizeof(DebugMsgReply) == 32780);
static_assert(offsetof(DebugMsgReply, data) == 12);

} // namespace zelko::abi
