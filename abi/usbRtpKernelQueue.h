// The 80-slot rings of "/usbCmdResp" and "/resRel" through which commands
// and responses pass in place. The head is one 32-bit word, only ever read
// whole and replaced whole by compare-and-swap; its bytes are the in index,
// the out index, a flag that the consumer still holds the entry at the out
// index, and a byte carried unchanged. Empty: in == out; full: in + 1 == out
// (mod 80), so at most 79 entries are pending. One consumer per ring: the
// entry it was handed stays in its slot, untouched by producers, until its
// next call. Producers are serialised by the ring's semaphore, held from
// reservation to publication or abandonment: the kernel creates the request
// ring's, the storage process the response ring's.
#pragma once

#include "abi/kernelRtpRecords.h"
#include "platform/vx/semLib.h"

constexpr UINT32 kUsbRtpQueueSize = 80;

struct UsbRtpKernelQueueHead {
    volatile UINT32 word;
};
static_assert(sizeof(UsbRtpKernelQueueHead) == 4);

struct UsbRtpKernelQueueHeadComponents {
    UINT8 inIndex;
    UINT8 outIndex;
    UINT8 returned; // 1: the entry at outIndex is still held by the consumer
    UINT8 unused;
};

struct _UsbRtpKernelRequestQueue {
    UsbRtpKernelQueueHead head;
    SEM_ID queueSem; // the producers' lock
    qvCmdBlock requests[kUsbRtpQueueSize];
};
static_assert(sizeof(_UsbRtpKernelRequestQueue) == 3528);
static_assert(offsetof(_UsbRtpKernelRequestQueue, queueSem) == 4 && offsetof(_UsbRtpKernelRequestQueue, requests) == 8);

struct _UsbRtpKernelResponseQueue {
    UsbRtpKernelQueueHead head;
    SEM_ID queueSem; // the producers' lock, created by the process
    UINT32 responseSize[kUsbRtpQueueSize];
    _qvCmdResp responses[kUsbRtpQueueSize];
};
static_assert(sizeof(_UsbRtpKernelResponseQueue) == 3848);
static_assert(offsetof(_UsbRtpKernelResponseQueue, responseSize) == 8);
static_assert(offsetof(_UsbRtpKernelResponseQueue, responses) == 328);

// --- Head operations ---

void UsbRtpKernelGet(const UsbRtpKernelQueueHead* head, UsbRtpKernelQueueHeadComponents* components);
void UsbRtpKernelSet(UsbRtpKernelQueueHead* head, const UsbRtpKernelQueueHeadComponents* components);
// True when the head still held `oldComponents` and now holds `newComponents`.
bool UsbRtpKernelCas(UsbRtpKernelQueueHead* head, const UsbRtpKernelQueueHeadComponents* oldComponents,
                     const UsbRtpKernelQueueHeadComponents* newComponents);
// The consumer's step: finishes the entry handed out last and hands out the
// next one. True with its slot index, or false when the ring is empty.
bool UsbRtpKernelGetNext(UsbRtpKernelQueueHead* head, UINT32* index);
// The producer's publication of the slot at the in index; returns that index.
UINT32 UsbRtpKernelIncInIndex(UsbRtpKernelQueueHead* head);

// --- Ring operations ---

void UsbQueueInitRequestQueue(_UsbRtpKernelRequestQueue* queue);
void UsbQueueInitResponseQueue(_UsbRtpKernelResponseQueue* queue);

// Producer: takes the ring's semaphore and reserves the slot at the in
// index, keeping the semaphore until the insert is finished. A full ring
// gives the semaphore back and yields false with a null slot.
bool UsbQueueGetNextRequestInsertPoint(_UsbRtpKernelRequestQueue* queue, qvCmdBlock** slot);
bool UsbQueueFinishRequestInsert(_UsbRtpKernelRequestQueue* queue);
// Consumer: the next command, worked on in place; false with null when none.
bool UsbQueueGetNextRequest(_UsbRtpKernelRequestQueue* queue, qvCmdBlock** slot);

// Producer: as for the request ring; a semaphore that cannot be taken also
// yields false with a null slot. Exactly one of finish or abort follows a
// reservation, and both give the semaphore back.
bool UsbQueueGetNextResponseInsertPoint(_UsbRtpKernelResponseQueue* queue, _qvCmdResp** slot);
bool UsbQueueFinishResponseInsert(_UsbRtpKernelResponseQueue* queue, UINT32 size);
// A reserved response slot is simply not published.
void UsbQueueAbortResponseInsert(_UsbRtpKernelResponseQueue* queue);
bool UsbQueueGetNextResponse(_UsbRtpKernelResponseQueue* queue, _qvCmdResp** response, UINT32* size);
// Consumer: discards every pending response; the slots are left as they are.
void UsbQueueDrainResponseQueue(_UsbRtpKernelResponseQueue* queue);

void UsbQueueInfoShow(const UsbRtpKernelQueueHead* head, const char* title);
void UsbRequestQueueInfoShowVerbose(const _UsbRtpKernelRequestQueue* queue, const char* title);
void UsbResponseQueueInfoShowVerbose(const _UsbRtpKernelResponseQueue* queue, const char* title);
