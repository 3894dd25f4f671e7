#include "kernel/services/rtpEvents.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "abi/objectNames.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/objLib.h"

using zelko::abi::kPnpMsgQName;

namespace {

struct RtpEventData {
    std::atomic<MSG_Q_ID> pnpMQ{nullptr};
    std::atomic<bool> initialised{false};
};

RtpEventData& rtpEventData()
{
    static RtpEventData data;
    return data;
}

} // namespace

void rtpEventInit()
{
    RtpEventData& data = rtpEventData();
    if (data.initialised.exchange(true)) {
        printf("%s: Error: Second call to %s - ignoring call", "rtpEventInit", "rtpEventInit");
        return;
    }
    MSG_Q_ID queue = vx::msgQOpen(kPnpMsgQName, zelko::abi::kRtpEventQueueMessages,
                                  sizeof(zelko::abi::RtpEventMessage), vx::MSG_Q_FIFO, vx::OM_CREATE, nullptr);
    if (queue == nullptr) {
        printf("%s: Failed create message queue %s.  msgOpen failed with errno 0x%08X (%s)", "rtpEventInit",
               kPnpMsgQName, unsigned(errno), strerror(errno));
        return;
    }
    data.pnpMQ.store(queue);
    printf("%s: Created message queue %s with addr 0x%x, size %u", "rtpEventInit", kPnpMsgQName,
           unsigned(reinterpret_cast<uintptr_t>(queue)), unsigned(sizeof(zelko::abi::RtpEventMessage)));
}

int rtpEventNotifySimple(UINT32 eventId)
{
    MSG_Q_ID queue = rtpEventData().pnpMQ.load();
    zelko::abi::RtpEventMessage message{eventId, 0, 0, 0};
    if (queue == nullptr) {
        return 0;
    }
    return vx::msgQSend(queue, reinterpret_cast<const char*>(&message), sizeof(message), NO_WAIT,
                        vx::MSG_PRI_NORMAL) == OK
               ? 1
               : 0;
}
