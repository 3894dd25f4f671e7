// The ring code that the kernel and the storage process both compile.
#include "abi/usbRtpKernelQueue.h"

#include <cstdio>
#include <cstring>

#include "abi/abiAssert.h"

namespace {

UINT32 compose(const UsbRtpKernelQueueHeadComponents& c)
{
    // In index 5, out index 3 and a held entry pack to 0x00010305. Widening before the shifts
    // keeps the top byte out of a signed int's sign bit.
    return UINT32(c.inIndex) | UINT32(c.outIndex) << 8 | UINT32(c.returned) << 16 | UINT32(c.unused) << 24;
}

UsbRtpKernelQueueHeadComponents decompose(UINT32 word)
{
    return {UINT8(word), UINT8(word >> 8), UINT8(word >> 16), UINT8(word >> 24)};
}

// Wraps at the ring size, not at the byte's 256: 79 is followed by 0.
UINT8 nextIndex(UINT8 index) { return UINT8((index + 1) % kUsbRtpQueueSize); }

void fullBarrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

UsbRtpKernelQueueHeadComponents readHead(const UsbRtpKernelQueueHead* head)
{
    UsbRtpKernelQueueHeadComponents c;
    UsbRtpKernelGet(head, &c);
    return c;
}

// One slot stays unused so that a full ring differs from an empty one: with out index 0, in index
// 79 already counts as full.
bool isFull(const UsbRtpKernelQueueHeadComponents& c) { return nextIndex(c.inIndex) == c.outIndex; }

} // namespace

void UsbRtpKernelGet(const UsbRtpKernelQueueHead* head, UsbRtpKernelQueueHeadComponents* components)
{
    *components = decompose(__atomic_load_n(&head->word, __ATOMIC_SEQ_CST));
}

void UsbRtpKernelSet(UsbRtpKernelQueueHead* head, const UsbRtpKernelQueueHeadComponents* components)
{
    // Stores without comparing, so a change made by the other side since the caller's read would
    // be lost; the ring operations here go through the compare-and-swap instead.
    __atomic_store_n(&head->word, compose(*components), __ATOMIC_SEQ_CST);
}

bool UsbRtpKernelCas(UsbRtpKernelQueueHead* head, const UsbRtpKernelQueueHeadComponents* oldComponents,
                     const UsbRtpKernelQueueHeadComponents* newComponents)
{
    // A failed exchange overwrites this local copy with the current word. The callers ignore that
    // and read the head again.
    UINT32 expected = compose(*oldComponents);
    return __atomic_compare_exchange_n(&head->word, &expected, compose(*newComponents), false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

bool UsbRtpKernelGetNext(UsbRtpKernelQueueHead* head, UINT32* index)
{
    for (;;) {
        // With in 5, out 3 and the flag set, entry 3 is finished and entry 4 handed out; the
        // following call moves out to 5, finds the ring empty and clears the flag. With the flag
        // clear, out stays put and entry 3 itself is handed out.
        UsbRtpKernelQueueHeadComponents oldComponents = readHead(head);
        UsbRtpKernelQueueHeadComponents newComponents = oldComponents;
        if (oldComponents.returned == 1) {
            // A held entry still occupies its slot, so equal indexes here would mean a corrupted
            // head.
            ABI_ASSERT(oldComponents.inIndex != oldComponents.outIndex);
            newComponents.outIndex = nextIndex(oldComponents.outIndex);
        }
        bool empty = newComponents.inIndex == newComponents.outIndex;
        newComponents.returned = empty ? 0 : 1;
        // A producer may have published since the read; starting over keeps its new in index from
        // being overwritten.
        if (!UsbRtpKernelCas(head, &oldComponents, &newComponents)) {
            continue;
        }
        // Keeps the caller's reads of the entry behind the claim, the counterpart of the barrier
        // that precedes publication.
        fullBarrier();
        *index = newComponents.outIndex;
        return !empty;
    }
}

UINT32 UsbRtpKernelIncInIndex(UsbRtpKernelQueueHead* head)
{
    // The slot's contents must be visible before the in index moves, or the consumer could read a
    // half-written entry.
    fullBarrier();
    for (;;) {
        // The semaphore holds off other producers but not the consumer, which changes the out
        // index and the flag in the same word, hence the retry loop.
        UsbRtpKernelQueueHeadComponents oldComponents = readHead(head);
        UsbRtpKernelQueueHeadComponents newComponents = oldComponents;
        newComponents.inIndex = nextIndex(oldComponents.inIndex);
        // Holds when the caller reserved its slot first: publishing into a full ring would make it
        // look empty and lose all its entries.
        ABI_ASSERT(newComponents.inIndex != newComponents.outIndex);
        if (UsbRtpKernelCas(head, &oldComponents, &newComponents)) {
            return oldComponents.inIndex;
        }
    }
}

void UsbQueueInitRequestQueue(_UsbRtpKernelRequestQueue* queue)
{
    queue->head.word = 0;
    memset(queue->requests, 0, sizeof(queue->requests));
    // Created full, so the first producer can take it at once.
    queue->queueSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    fullBarrier();
}

void UsbQueueInitResponseQueue(_UsbRtpKernelResponseQueue* queue)
{
    // A zero word is an empty ring with nothing held. The semaphore field is not touched here and
    // must be set before the first reservation.
    queue->head.word = 0;
    memset(queue->responseSize, 0, sizeof(queue->responseSize));
    memset(queue->responses, 0, sizeof(queue->responses));
    fullBarrier();
}

bool UsbQueueGetNextRequestInsertPoint(_UsbRtpKernelRequestQueue* queue, qvCmdBlock** slot)
{
    (void)vx::semTake(queue->queueSem, WAIT_FOREVER); // never deleted: a wait without limit cannot fail
    // With the semaphore held the in index cannot move, and the consumer can only free slots, so
    // room seen here remains until the insert is finished.
    UsbRtpKernelQueueHeadComponents c = readHead(&queue->head);
    if (isFull(c)) {
        vx::semGive(queue->queueSem);
        *slot = nullptr;
        return false;
    }
    *slot = &queue->requests[c.inIndex];
    return true;
}

bool UsbQueueFinishRequestInsert(_UsbRtpKernelRequestQueue* queue)
{
    // Publication comes before the release; otherwise the next producer would be given the same
    // slot.
    UsbRtpKernelIncInIndex(&queue->head);
    vx::semGive(queue->queueSem);
    return true;
}

bool UsbQueueGetNextRequest(_UsbRtpKernelRequestQueue* queue, qvCmdBlock** slot)
{
    UINT32 index = 0;
    // Asking for the next command also frees the slot of the previous one, even when none is
    // found.
    bool found = UsbRtpKernelGetNext(&queue->head, &index);
    *slot = found ? &queue->requests[index] : nullptr;
    return found;
}

bool UsbQueueGetNextResponseInsertPoint(_UsbRtpKernelResponseQueue* queue, _qvCmdResp** slot)
{
    *slot = nullptr;
    // Unlike the request ring's, this take is checked; on failure the semaphore is not held and so
    // must not be given back.
    if (vx::semTake(queue->queueSem, WAIT_FOREVER) != OK) {
        return false;
    }
    UsbRtpKernelQueueHeadComponents c = readHead(&queue->head);
    if (isFull(c)) {
        vx::semGive(queue->queueSem);
        return false;
    }
    // Orders the check for room before the caller's writes into the slot the consumer has left.
    fullBarrier();
    *slot = &queue->responses[c.inIndex];
    return true;
}

bool UsbQueueFinishResponseInsert(_UsbRtpKernelResponseQueue* queue, UINT32 size)
{
    UINT32 startIndex = readHead(&queue->head).inIndex;
    // The size must be in place before the index moves, since the consumer reads it as soon as the
    // entry is visible.
    queue->responseSize[startIndex] = size;
    UINT32 oldIndex = UsbRtpKernelIncInIndex(&queue->head);
    // A mismatch means another producer published in between, and the size went to the wrong slot.
    ABI_ASSERT(startIndex == oldIndex);
    vx::semGive(queue->queueSem);
    return true;
}

// The in index has not moved, so the next reservation hands out the same slot.
void UsbQueueAbortResponseInsert(_UsbRtpKernelResponseQueue* queue) { vx::semGive(queue->queueSem); }

bool UsbQueueGetNextResponse(_UsbRtpKernelResponseQueue* queue, _qvCmdResp** response, UINT32* size)
{
    UINT32 index = 0;
    if (!UsbRtpKernelGetNext(&queue->head, &index)) {
        *response = nullptr;
        *size = 0;
        return false;
    }
    *response = &queue->responses[index];
    *size = queue->responseSize[index];
    return true;
}

void UsbQueueDrainResponseQueue(_UsbRtpKernelResponseQueue* queue)
{
    for (;;) {
        UsbRtpKernelQueueHeadComponents oldComponents = readHead(&queue->head);
        UsbRtpKernelQueueHeadComponents newComponents = oldComponents;
        // In 12, out 7 and a held entry become in 12, out 12 and none held. Clearing the flag
        // matters: left set with equal indexes, it would trip the assertion in the next fetch. The
        // held entry is given up too, so its pointer must no longer be used.
        newComponents.outIndex = oldComponents.inIndex;
        newComponents.returned = 0;
        if (UsbRtpKernelCas(&queue->head, &oldComponents, &newComponents)) {
            return;
        }
    }
}

void UsbQueueInfoShow(const UsbRtpKernelQueueHead* head, const char* title)
{
    // One read supplies all the printed values, so they belong to the same moment.
    UsbRtpKernelQueueHeadComponents c = readHead(head);
    printf("%s queue\n", title);
    printf("--------------------------------------------\n");
    printf("size     = %d\n", int(kUsbRtpQueueSize));
    printf("inIndex  = %d\n", c.inIndex);
    printf("outIndex = %d\n", c.outIndex);
    printf("returned = %s\n", c.returned != 0 ? "TRUE" : "FALSE");
    printf("\n");
}

void UsbRequestQueueInfoShowVerbose(const _UsbRtpKernelRequestQueue* queue, const char* title)
{
    UsbQueueInfoShow(&queue->head, title);
    // Prints free slots as well; they show old commands, because slots are not cleared after
    // initialisation. The indexes printed above tell which ones are pending.
    for (UINT32 i = 0; i < kUsbRtpQueueSize; ++i) {
        const qvCmdBlock& r = queue->requests[i];
        printf("requests[%u] = %x, flags=%x, dataLen=%x, startBlk=%llx, numBlks=%x, reqID=%x\n", i,
               unsigned(uintptr_t(&r)), r.flags, r.dataLen, static_cast<unsigned long long>(r.startBlk), r.numBlks,
               r.reqID);
    }
}

void UsbResponseQueueInfoShowVerbose(const _UsbRtpKernelResponseQueue* queue, const char* title)
{
    fullBarrier(); // the producers' last slots are printed as they stand
    UsbQueueInfoShow(&queue->head, title);
    for (UINT32 i = 0; i < kUsbRtpQueueSize; ++i) {
        const _qvCmdResp& r = queue->responses[i];
        printf("responses[%u] = %x, responseSize=%u, flags=%x, status=%x, resid=%x, errorCode=%x, reqID=%x, "
               "resourceTag=%x\n",
               i, unsigned(uintptr_t(&r)), queue->responseSize[i], r.flags, unsigned(r.status), r.resid, r.errorCode,
               r.reqID, r.resourceTag);
    }
}
