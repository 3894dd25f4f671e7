/*
 * Moves command and response records between tasks by copying them whole through named message
 * queues. An Init opens the queue and stores the handle that the matching Send and Receive take,
 * so it must come first. The message size given at opening is that of the record type sent later,
 * which lets Receive check for exactly one full record.
 */
#include "abi/rtpKernelNativeQueue.h"

#include "abi/abiAssert.h"
#include "abi/kernelRtpObjects.h"

namespace {

MSG_Q_ID openNative(const char* name, size_t messageSize)
{
    // Whichever side comes first creates the queue, and the last close removes it together with
    // any records left inside.
    return vx::msgQOpen(name, zelko::abi::kNativeQueueMessages, messageSize, vx::MSG_Q_FIFO,
                        vx::OM_CREATE | vx::OM_DELETE_ON_LAST_CLOSE, nullptr);
}

template <typename Record>
void sendRecord(MSG_Q_ID id, const Record* record)
{
    // The size follows from the record's type, and a full queue blocks the sender rather than
    // dropping the record.
    STATUS sendStatus =
        vx::msgQSend(id, reinterpret_cast<const char*>(record), sizeof(*record), WAIT_FOREVER, vx::MSG_PRI_NORMAL);
    ABI_ASSERT(sendStatus == OK);
}

} // namespace

void RtpKernelNativeRequestQueueInit(const char* name, RtpKernelNativeRequestQueue* id)
{
    *id = openNative(name, sizeof(qvCmdBlock));
    ABI_ASSERT(*id != (RtpKernelNativeRequestQueue)0);
}

void RtpKernelNativeResponseQueueInit(const char* name, RtpKernelNativeResponseQueue* id)
{
    *id = openNative(name, sizeof(_qvCmdResp));
    ABI_ASSERT(*id != (RtpKernelNativeResponseQueue)0);
}

void RtpKernelNativeRequestQueueSend(RtpKernelNativeRequestQueue id, const qvCmdBlock* cmd) { sendRecord(id, cmd); }

void RtpKernelNativeRequestQueueReceive(RtpKernelNativeRequestQueue id, qvCmdBlock* cmd)
{
    // A failure (ERROR) turns into a size no record has.
    size_t bytesReceived = size_t(vx::msgQReceive(id, reinterpret_cast<char*>(cmd), sizeof(*cmd), WAIT_FOREVER));
    ABI_ASSERT(bytesReceived == sizeof(*cmd));
}

void RtpKernelNativeResponseQueueSend(RtpKernelNativeResponseQueue id, const _qvCmdResp* resp) { sendRecord(id, resp); }

void RtpKernelNativeResponseQueueReceive(RtpKernelNativeResponseQueue id, _qvCmdResp* resp)
{
    size_t bytesReceived = size_t(vx::msgQReceive(id, reinterpret_cast<char*>(resp), sizeof(*resp), WAIT_FOREVER));
    ABI_ASSERT(bytesReceived == sizeof(*resp));
}
