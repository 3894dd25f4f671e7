// Message queues: whole messages of up to a fixed length, kept in order of
// arrival except that urgent ones go to the front; senders wait for room and
// receivers for a message, with tick time-outs. Queues with a public name
// ("/qvToRtpQ") are shared by the kernel and the storage process.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "platform/vx/errnoLib.h"
#include "platform/vx/objLib.h"
#include "platform/vx/vxTypes.h"

namespace vx::detail {
class MsgQueue;
}

// An opaque handle; null marks a failed creation.
using MSG_Q_ID = vx::detail::MsgQueue*;

namespace vx {

// Options: the order in which waiting tasks are served.
constexpr int MSG_Q_FIFO = 0x00;
constexpr int MSG_Q_PRIORITY = 0x01;
constexpr int MSG_Q_EVENTSEND_ERR_NOTIFY = 0x02;
constexpr int MSG_Q_INTERRUPTIBLE = 0x04;

constexpr int MSG_PRI_NORMAL = 0;
constexpr int MSG_PRI_URGENT = 1;

constexpr int S_msgQLib_INVALID_MSG_LENGTH = errnoModule(M_msgQLib, 1);
constexpr int S_msgQLib_NON_ZERO_TIMEOUT_AT_INT_LEVEL = errnoModule(M_msgQLib, 2);
constexpr int S_msgQLib_INVALID_QUEUE_TYPE = errnoModule(M_msgQLib, 3);
constexpr int S_msgQLib_ILLEGAL_OPTIONS = errnoModule(M_msgQLib, 4);
constexpr int S_msgQLib_ILLEGAL_PRIORITY = errnoModule(M_msgQLib, 5);

[[nodiscard]] MSG_Q_ID msgQCreate(int maxMsgs, size_t maxMsgLength, int options);
// Opens the queue called `name`; with OM_CREATE in `mode` a missing one is
// created with the given sizes (an existing one keeps its own).
[[nodiscard]] MSG_Q_ID msgQOpen(const char* name, int maxMsgs, size_t maxMsgLength, int options, int mode,
                                void* context);
STATUS msgQClose(MSG_Q_ID msgQId);
STATUS msgQUnlink(const char* name);
// Wakes every waiting sender and receiver with S_objLib_OBJ_DELETED.
STATUS msgQDelete(MSG_Q_ID msgQId);

// A full queue fails with S_objLib_OBJ_UNAVAILABLE under NO_WAIT and with
// S_objLib_OBJ_TIMEOUT when the ticks run out. Interrupt handlers must not
// wait.
[[nodiscard]] STATUS msgQSend(MSG_Q_ID msgQId, const char* buffer, size_t nBytes, int timeout, int priority);
// The number of bytes received. A message longer than the buffer is cut
// to it; the rest of that message is discarded.
[[nodiscard]] ssize_t msgQReceive(MSG_Q_ID msgQId, char* buffer, size_t maxNBytes, int timeout);
// Messages waiting, or ERROR.
int msgQNumMsgs(MSG_Q_ID msgQId);
// TRUE when no message waits and no task is handling one it received from
// the queue: a task handles its message until it next waits to receive (from
// any queue) or ends. FALSE for a queue that is not there.
BOOL msgQHandled(MSG_Q_ID msgQId);

} // namespace vx
