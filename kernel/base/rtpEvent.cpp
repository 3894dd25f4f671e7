/*
 * Posts fixed-size event records to a message queue and keeps one bit per disk slot, so that a
 * slot's inserts and removes alternate. rtpEventInit opens the queue and publishes its id; until
 * then send fails and a notification returns 0. The disk notifications change the slot's bit
 * first, send second and undo the bit when the send fails, while the other notifications go
 * straight to send. The shared state is a set of atomics, so no lock is taken.
 */
#include "kernel/base/rtpEvent.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "abi/objectNames.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/objLib.h"

using zelko::abi::kPnpMsgQName;
using zelko::abi::RtpEventMessage;

namespace {

constexpr UINT32 kSlotBits = 32;

struct RtpEventData {
    std::atomic<MSG_Q_ID> pnpMQ[2] = {nullptr, nullptr}; // the first is used
    // Counts calls, including those skipped as duplicates and those whose send failed.
    std::atomic<UINT32> inserts{0};
    std::atomic<UINT32> removes{0};
    std::atomic<UINT32> eventOrder{0};
    std::atomic<bool> initialised{false};
};

RtpEventData& rtpEventData()
{
    // Built on first use, so a driver may call in before rtpEventInit; the queue id is still null
    // then.
    static RtpEventData data;
    return data;
}

int send(const RtpEventMessage& message)
{
    MSG_Q_ID queue = rtpEventData().pnpMQ[0].load();
    if (queue == nullptr) {
        // Set by hand because no system call has failed here, and sendFailed prints errno as the
        // reason.
        errno = vx::S_objLib_OBJ_ID_ERROR;
        return 0;
    }
    STATUS status =
        vx::msgQSend(queue, reinterpret_cast<const char*>(&message), sizeof(message), NO_WAIT, vx::MSG_PRI_NORMAL);
    return status == OK ? 1 : 0;
}

void sendFailed(const char* function)
{
    // Taken before printf, which may change errno.
    int error = errno;
    printf("%s: *** msgQSend() failed, errno %x, msgq 0x%x, size %u! ***\n", function, unsigned(error),
           unsigned(reinterpret_cast<uintptr_t>(rtpEventData().pnpMQ[0].load())), unsigned(sizeof(RtpEventMessage)));
}

// Shifting a 32-bit value by 32 or more is undefined, so such a slot gets no bit. Slot 3 gives
// 0x8.
UINT32 slotBit(UINT32 slot) { return slot < kSlotBits ? 1u << slot : 0; }

void printCounts(RtpEventData& d)
{
    // Leaves the line open: the insert path appends its sequence number, the remove path just a
    // newline.
    printf("Total inserts: %lu, Total removes: %lu", static_cast<unsigned long>(d.inserts.load()),
           static_cast<unsigned long>(d.removes.load()));
}

void printFrame() { printf("*****************************************************************\n"); }

void printAlready(const char* function, const char* what, UINT32 slot, UINT32 order)
{
    printf("%s: *********** DRIVE %u AREADY %s (eventOrder %x)!!! ******************\n", function, unsigned(slot), what,
           unsigned(order));
    printf("    Skipping event send\n");
}

} // namespace

void bspRtpEventReadyNotify() {}

void rtpEventInit()
{
    RtpEventData& d = rtpEventData();
    // The exchange lets one caller through even when two race. The flag is set before the queue is
    // opened and stays set if that fails.
    if (d.initialised.exchange(true)) {
        printf("%s: Error: Second call to %s - ignoring call\n", "rtpEventInit", "rtpEventInit");
        return;
    }
    // Discards whatever was counted or claimed by calls made before this point.
    d.inserts = 0;
    d.removes = 0;
    d.eventOrder = 0;
    MSG_Q_ID queue = vx::msgQOpen(kPnpMsgQName, zelko::abi::kRtpEventQueueMessages, sizeof(RtpEventMessage),
                                  vx::MSG_Q_FIFO, vx::OM_CREATE, nullptr);
    if (queue == nullptr) {
        int error = errno;
        printf("%s: Failed create message queue %s.  msgOpen failed with errno 0x%08X (%s)\n", "rtpEventInit",
               kPnpMsgQName, unsigned(error), strerror(error));
        return;
    }
    // From this store on, send finds the queue, which is why the hook below comes after it.
    d.pnpMQ[0].store(queue);
    printf("%s: Created message queue %s with addr 0x%x, size %u\n", "rtpEventInit", kPnpMsgQName,
           unsigned(reinterpret_cast<uintptr_t>(queue)), unsigned(sizeof(RtpEventMessage)));
    bspRtpEventReadyNotify();
}

// With eventOrder 0x5, an insert for slot 1 claims bit 0x2 and leaves 0x7. A second insert for
// slot 1 then sees the bit in `before` and returns 0 without sending.
int rtpEventNotifyDiskInsert(UINT32 adapter, UINT32 slot, INT32 seqno)
{
    static const char* const kFunction = "rtpEventNotifyDiskInsert";
    RtpEventData& d = rtpEventData();
    d.inserts.fetch_add(1);
    UINT32 bit = slotBit(slot);
    // Setting and testing in one step means that of two racing inserts for a slot just one sees
    // the bit clear and sends.
    UINT32 before = d.eventOrder.fetch_or(bit); // the claim
    if ((before & bit) != 0) {
        printAlready(kFunction, "INSERTED", slot, before);
        return 0;
    }
    printFrame();
    printf("Device connection event received. Adapter %u, Slot %u\n", unsigned(adapter), unsigned(slot));
    printCounts(d);
    printf(", Sequence number: %u\n", unsigned(seqno));
    printFrame();
    if (send({zelko::abi::RTP_EVENT_DRIVE_INSERT, adapter, slot, seqno}) == 0) {
        d.eventOrder.fetch_and(~bit); // rolled back: a later insert is sent again
        sendFailed(kFunction);
        return 0;
    }
    // Loaded afresh, so it may also show changes made for other slots in the meantime.
    printf("%s: new eventOrder 0x%x\n", kFunction, unsigned(d.eventOrder.load()));
    return 1;
}

// The mirror of the insert: with eventOrder 0x7, removing slot 1 leaves 0x5, and a repeated remove
// finds the bit clear and is skipped.
int rtpEventNotifyDiskRemove(UINT32 adapter, UINT32 slot)
{
    static const char* const kFunction = "rtpEventNotifyDiskRemove";
    RtpEventData& d = rtpEventData();
    d.removes.fetch_add(1);
    UINT32 bit = slotBit(slot);
    UINT32 before = d.eventOrder.fetch_and(~bit); // the release
    if ((before & bit) == 0) {
        printAlready(kFunction, "REMOVED", slot, before);
        return 0;
    }
    printFrame();
    printf("Device disconnected event received. Adapter %u, Slot %u\n", unsigned(adapter), unsigned(slot));
    printCounts(d);
    printf("\n");
    printFrame();
    if (send({zelko::abi::RTP_EVENT_DRIVE_REMOVE, adapter, slot, 0}) == 0) {
        d.eventOrder.fetch_or(bit); // rolled back: still reported as inserted
        sendFailed(kFunction);
        return 0;
    }
    printf("%s: new eventOrder 0x%x\n", kFunction, unsigned(d.eventOrder.load()));
    return 1;
}

int rtpEventNotifySimple(UINT32 eventId) { return send({eventId, 0, 0, 0}); }

int rtpEventNotifyOneParam(UINT32 eventId, UINT32 param) { return send({eventId, param, 0, 0}); }

namespace {
// The bitmap travels in the record field that holds the slot in drive events, so a reader must
// look at the event id first.
int notifyHardware(const char* function, UINT32 eventId, UINT32 hardwareId, UINT32 failureBitmap)
{
    printf("%s: eventID: %lu, hardwareId: 0x%08lX, failureBitmap: 0x%08lX\n", function,
           static_cast<unsigned long>(eventId), static_cast<unsigned long>(hardwareId),
           static_cast<unsigned long>(failureBitmap));
    return send({eventId, hardwareId, failureBitmap, 0});
}
} // namespace

int rtpEventNotifyHardwareFailure(UINT32 hardwareId, UINT32 failureBitmap)
{
    return notifyHardware("rtpEventNotifyHardwareFailure", zelko::abi::RTP_EVENT_SET_HARDWARE_UNIT_FAILURE, hardwareId,
                          failureBitmap);
}

int rtpEventNotifyHardwareRecovery(UINT32 hardwareId, UINT32 failureBitmap)
{
    return notifyHardware("rtpEventNotifyHardwareRecovery", zelko::abi::RTP_EVENT_CLEAR_HARDWARE_UNIT_FAILURE,
                          hardwareId, failureBitmap);
}

UINT32 rtpEventOrderGet() { return rtpEventData().eventOrder.load(); }
UINT32 rtpEventInsertsGet() { return rtpEventData().inserts.load(); }
UINT32 rtpEventRemovesGet() { return rtpEventData().removes.load(); }
