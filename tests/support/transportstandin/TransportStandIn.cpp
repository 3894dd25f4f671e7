/*
 * Storage commands travel by two paths here. ringCommand posts one request on the command ring and
 * reads its response itself; multiIssueRun sends many, each from a Carrier whose address is its
 * request ID, and a spawned task matches the responses to them. On both paths a write's data is
 * copied into a J1 buffer first, and a read's is copied out of the pieces the process lists.
 * multiMutex guards the outstanding counts, the answered marks and the held releases. The
 * registered interface is brought up on its own task and logs the LUNs in when it turns active.
 */
#include "tests/support/transportstandin/TransportStandIn.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "abi/sharedMemoryIds.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/managementExchange.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/taskLib.h"

namespace standin {
namespace {

constexpr UINT32 kLogIn = 0x100;
constexpr InterCoreBufferId kBufferByAddress = {0, 0, INTER_CORE_CMD_PARTITION_ID_INVALID};
// Released late: the transport's DMA finishes reads in batches, and the
// process must take releases in any order.
constexpr size_t kReleasesHeld = 8;
constexpr int kTaskPriority = 60;
constexpr size_t kTaskStack = 64 * 1024;

std::atomic<bool> isLoggedIn{false};
UINT16 registeredType = kNoInterface;
std::atomic<unsigned> staleResponses{0}, otherResponses{0}, doubleAnswers{0}, releasesSent{0};

// Logs every LUN the process publishes in, the bound read again after each.
void logIn()
{
    for (UINT32 lun = 0; lun <= msGetMaxLUN(); ++lun) {
        qvCmdBlock message{};
        message.flags = kLogIn;
        message.lun = UINT8(lun);
        (void)vx::semTake(toRtpQSem, WAIT_FOREVER);
        ixoDrainQueue(qvFromRtpQ);
        // The result tells only whether the message was queued; no reply to it is read here.
        STATUS sent = vx::msgQSend(qvToRtpQ, reinterpret_cast<const char*>(&message), sizeof(message), WAIT_FOREVER,
                                   vx::MSG_PRI_NORMAL);
        vx::semGive(toRtpQSem);
        printf("standin: LUN %u %s, last block %llu\n", lun, sent == OK ? "logged in" : "FAILED to log in",
               (unsigned long long)msGetMaxLBA(lun));
    }
    isLoggedIn = true;
}

int changeState(int state, int)
{
    // The exchange raises the flag before logIn runs, so a repeated activation sends nothing until
    // INTERFACE_DISABLED has cleared it.
    if (state == INTERFACE_ACTIVE && !isLoggedIn.exchange(true)) {
        logIn();
    } else if (state == INTERFACE_DISABLED) {
        isLoggedIn = false;
    }
    return 1;
}

// The host connects as soon as the interface is up: activation waits for
// the process, so it runs on a task of its own.
int bringUp()
{
    printf("standin: %s interface %s\n", intfName(registeredType),
           interfaceMakeActive(registeredType) == 1 ? "active" : "refused");
    return 0;
}

// Returns 1 once the task is spawned, without waiting for the activation to finish.
int enable()
{
    (void)vx::taskSpawn("tStandInUp", kTaskPriority, 0, kTaskStack, reinterpret_cast<FUNCPTR>(bringUp));
    return 1;
}

int disable()
{
    (void)changeState(INTERFACE_DISABLED, 0);
    return 1;
}

int exposeLun(int) { return 0; }

// The address is not needed: the scan goes by size, which also picks the pool, as in
// j1FreeBuffers.
void scanFreed(void*, UINT32 size) { freeScanJ1(size); }

// The process's buffer for a piece of read data: a partition and an offset
// into it; null when the partition is none the kernel knows or the piece
// runs past it.
const UINT8* partitionBuffer(UINT32 partition, UINT32 offset, UINT32 length)
{
    const SharedMemoryBufferId id = smGetSharedMemoryBufferIdFromIntercorePartitionId(partition);
    if (id == SM_ID_NOT_USED) {
        return nullptr;
    }
    UINT32 base = smGetVirtAddr(id);
    UINT32 size = smGetSize(id);
    // No address is known for the region yet, so it is opened by its name.
    if (base == 0) {
        void* opened = nullptr;
        if (vx::sdOpen(sharedRegionIdTable[id].name, 0, 0, 0, 0, vx::SD_ATTR_RW, &opened) == nullptr) {
            return nullptr;
        }
        base = UINT32(uintptr_t(opened));
        size = 0; // a region of the process's own: its size is its own too
    }
    // Written as a subtraction because offset + length can wrap in 32 bits. With size 0x1000,
    // offset 0x800 and length 0xFFFFF900 the sum would be 0x100 and pass, while size - offset is
    // 0x800 and refuses it.
    if (size != 0 && (offset > size || length > size - offset)) {
        return nullptr;
    }
    return reinterpret_cast<const UINT8*>(uintptr_t(base) + offset);
}

// A read's data from "/usbSgList", whole or not at all.
bool ringReadData(const qvSgList* list, UINT8* to, UINT32 bytes)
{
    UINT32 moved = 0;
    // The element count comes from shared memory, so it is capped at what the list can hold.
    const UINT32 count = std::min<UINT32>(qvSgListCount(list), kQvSgListMaxElements);
    for (UINT32 i = 0; i < count && moved < bytes; ++i) {
        // The last element is cut to what is still wanted: for 3072 bytes in two elements of 2048,
        // 2048 and then 1024 are copied. Elements that add up to less make the result false.
        const UINT32 length = std::min(qvSgListLength(list, i), bytes - moved);
        memcpy(to + moved, qvSgListBuffer(list, i), length);
        moved += length;
    }
    return moved == bytes;
}

// Responses left from earlier commands: counted, then gone.
void drainStale(_UsbRtpKernelResponseQueue* ring)
{
    _qvCmdResp* response = nullptr;
    UINT32 size = 0;
    while (UsbQueueGetNextResponse(ring, &response, &size)) {
        ++staleResponses;
    }
    UsbQueueDrainResponseQueue(ring);
}

// Sleeps on the response semaphore, then reads until the ring is empty, since one wake-up may
// stand for several responses. Answers to other requests are counted and skipped. There is no time
// limit.
INT32 ringAwait(const Channel& channel, const qvCmdBlock& sent, UINT8* data)
{
    for (;;) {
        (void)vx::semTake(channel.responseSem, WAIT_FOREVER);
        _qvCmdResp* response = nullptr;
        UINT32 size = 0;
        while (UsbQueueGetNextResponse(channel.responses, &response, &size)) {
            if (response->reqID != sent.reqID) {
                ++otherResponses;
                continue;
            }
            if (size != sizeof(_qvCmdResp)) {
                printf("standin: response of %u bytes to request 0x%x\n", size, sent.reqID);
                return kNoAnswer;
            }
            if (response->status == kQvCmdRespFailed) {
                return kQvCmdRespFailed;
            }
            // The channel has a single scatter list, so the data must be copied out before the
            // next command is posted.
            if ((sent.flags & QV_CMD_READ) != 0 && !ringReadData(channel.sgl, data, sent.dataLen)) {
                return kNoAnswer;
            }
            return response->status;
        }
    }
}

// One multiIssueRun: its commands at the process.
struct Run {
    Channel& channel;
    // Sent but not yet answered, under multiMutex. The Run lies on the stack of multiIssueRun,
    // which therefore must not return before this is 0.
    int outstanding;
};

// The multi-issue path's request: its address is the request's tag, so it
// lies on a 4 KiB boundary.
struct alignas(4096) Carrier {
    qvCmdBlock sent;
    UINT8* data;
    INT32* status;
    Run* run;
    bool answered;
};

std::mutex multiMutex;
// Shared by all runs, each waiting for its own count, so it is signalled with notify_all: waking a
// single waiter could pick the wrong run.
std::condition_variable multiChanged;

// The caller holds multiMutex, since the response task and the senders share heldReleases.
void releaseHeld(Channel& channel)
{
    // Last first: never in the order the reads were answered.
    for (auto it = channel.heldReleases.rbegin(); it != channel.heldReleases.rend(); ++it) {
        RtpKernelNativeRequestQueueSend(channel.releases, &*it);
        ++releasesSent;
    }
    channel.heldReleases.clear();
}

// Copies the pieces in list order, each one found by partition and offset. A missing list, a piece
// that cannot be reached or too few bytes in all give false.
bool multiReadData(const _qvCmdResp& response, Carrier& carrier)
{
    const InterCoreSGL* list = response.sgl;
    if (list == nullptr) {
        return false;
    }
    UINT32 moved = 0;
    const UINT32 bytes = carrier.sent.dataLen;
    for (UINT32 i = 0; i < std::min<UINT32>(list->numElements, kInterCoreSglMaxElements) && moved < bytes; ++i) {
        const InterCoreSGLElement& piece = list->elements[i];
        const UINT32 length = std::min(piece.bufLength, bytes - moved);
        const UINT8* from = partitionBuffer(piece.bufSrc, piece.bufOffset, length);
        if (from == nullptr) {
            printf("standin: read data in partition %u at 0x%x is nowhere\n", piece.bufSrc, piece.bufOffset);
            return false;
        }
        memcpy(carrier.data + moved, from, length);
        moved += length;
    }
    return moved == bytes;
}

// Finds the Carrier from the request ID and copies a read's data before taking the lock, so that
// senders are not held up by the copy. The copy must also come before the release, after which the
// process may use the buffers again.
void multiAnswered(const _qvCmdResp& response, const _qvCmdResp* slot)
{
    Carrier& carrier = *reinterpret_cast<Carrier*>(uintptr_t(response.reqID));
    INT32 status = response.status;
    const bool read = (carrier.sent.flags & QV_CMD_READ) != 0;
    // Only the reported status changes when the data falls short; the release below is still
    // queued, so the process gets its buffers back.
    if (read && status != kQvCmdRespFailed && !multiReadData(response, carrier)) {
        status = kNoAnswer;
    }
    std::lock_guard<std::mutex> hold(multiMutex);
    Channel& channel = carrier.run->channel;
    if (carrier.answered) {
        ++doubleAnswers;
        return;
    }
    // A tag of 0 asks for no release. Otherwise a command block carries it with fields put to
    // other use: dataLen holds the Carrier's address and numBlks that of the response slot.
    if (response.resourceTag != 0) {
        qvCmdBlock release{};
        release.flags = QV_CMD_RES_RELEASE;
        release.reqID = response.resourceTag;
        release.dataLen = UINT32(uintptr_t(&carrier));
        release.numBlks = UINT32(uintptr_t(slot));
        release.bufId = kBufferByAddress;
        channel.heldReleases.push_back(release);
        if (channel.heldReleases.size() >= kReleasesHeld) {
            releaseHeld(channel);
        }
    }
    carrier.answered = true;
    *carrier.status = status;
    // Once this reaches 0 and the lock is let go, multiIssueRun may delete the Carrier and drop
    // the Run, so the status and the mark are written first.
    --carrier.run->outstanding;
    multiChanged.notify_all();
}

// Body of the response task, which never ends. It looks at the ring before it sleeps, so responses
// already there are handled at once, and a wake-up with nothing behind it only goes round again.
int multiResponses(Channel* channel)
{
    for (;;) {
        _qvCmdResp* slot = nullptr;
        UINT32 size = 0;
        if (!UsbQueueGetNextResponse(channel->multiResponses, &slot, &size)) {
            (void)vx::semTake(channel->multiResponseSem, WAIT_FOREVER);
            continue;
        }
        if (size != sizeof(_qvCmdResp)) {
            printf("standin: multi-issue response of %u bytes dropped\n", size);
            continue;
        }
        multiAnswered(*slot, slot);
    }
}

// Starts one response task per channel; the lock keeps two runs beginning together from starting
// two. If the spawn fails the flag stays false and the next run tries again. The task keeps the
// channel's address, so the channel must outlive it.
void multiStart(Channel& channel)
{
    std::lock_guard<std::mutex> hold(multiMutex);
    if (!channel.responding) {
        // Without it every run waits for ever, which the test sees.
        channel.responding =
            vx::taskSpawn("tStandInResp", kTaskPriority, 0, kTaskStack, reinterpret_cast<FUNCPTR>(multiResponses),
                          reinterpret_cast<_Vx_usr_arg_t>(&channel)) != TASK_ID_ERROR;
    }
}

// A read passes a null buffer, as the process names the place of its data in the response. bufId
// stays zero here; multiIssueRun sets it afterwards.
qvCmdBlock commandBlock(const Command& command, void* buffer, UINT32 reqID)
{
    qvCmdBlock block{};
    block.flags = command.flags;
    block.dataLen = command.numBlks * kBlockBytes;
    block.startBlk = command.startBlk;
    block.numBlks = command.numBlks;
    block.buf = buffer;
    block.reqID = reqID;
    block.lun = command.lun;
    return block;
}

// A write's data in a journal buffer of the whole transfer, as the
// transports' DMA puts it; null when none can be had.
void* journalCopy(const Command& command)
{
    // Multiplied in 64 bits: 8388608 blocks are 4 GiB, which would be 0 in 32 bits but is refused
    // here as too large.
    const UINT64 bytes = UINT64(command.numBlks) * kBlockBytes;
    if (globalRTPReady == 0 || bytes == 0 || bytes > j1GetMaxBufferSize()) {
        return nullptr;
    }
    void* buffer = j1Allocate(UINT32(bytes));
    if (buffer != nullptr) {
        memcpy(buffer, command.data, bytes);
    }
    return buffer;
}

} // namespace

int registerInterface(UINT16 type)
{
    intf_descriptor descriptor{};
    descriptor.magic = kIntfDescriptorMagic;
    descriptor.version = kIntfDescriptorVersion;
    descriptor.interface_type = type;
    descriptor.state = INTERFACE_DISABLED;
    descriptor.enableInterface = enable;
    descriptor.disableInterface = disable;
    descriptor.changeInterfaceState = changeState;
    descriptor.exposeNewLUN = exposeLun;
    descriptor.freeJ1Buffer = scanFreed;
    // Set before the descriptor is registered, because bringUp takes no argument and reads the
    // type from here.
    registeredType = type;
    return interfaceRegister(&descriptor);
}

bool loggedIn() { return isLoggedIn; }

// The first call copies the queue globals, so it must come after they are set up. The ring members
// stay null, which makes this channel one for multiIssueRun and not for ringCommand.
Channel& processChannel()
{
    // Its command ring is the USB function's.
    static Channel channel{.multiCommands = SharedMultiCommandNativeQ,
                           .multiResponses = gMultiResponseQ,
                           .multiResponseSem = SharedMultiResponseSem,
                           .releases = SharedMultiResourceReleaseNativeQ};
    return channel;
}

INT32 ringCommand(Channel& channel, const Command& command)
{
    // One command at a time, as the USB function's one task sends them.
    static std::mutex one;
    std::lock_guard<std::mutex> hold(one);
    const bool write = (command.flags & QV_CMD_WRITE) != 0;
    void* buffer = nullptr;
    if (write && (buffer = journalCopy(command)) == nullptr) {
        return kQvCmdRespFailed;
    }
    qvCmdBlock* slot = nullptr;
    // With no room in the ring nothing is posted, so the journal buffer goes straight back.
    if (!UsbQueueGetNextRequestInsertPoint(channel.requests, &slot)) {
        if (buffer != nullptr) {
            j1MarkReleased(buffer, command.numBlks * kBlockBytes);
        }
        return kQvCmdRespFailed;
    }
    // The local copy is what ringAwait compares with; the slot is the consumer's once the insert
    // is finished.
    const qvCmdBlock sent = commandBlock(command, buffer, ixoGetNextRequestID());
    *slot = sent;
    // Must come before the insert, or the new command's own answer could be thrown away as stale.
    drainStale(channel.responses);
    (void)vx::semTake(channel.responseSem, NO_WAIT); // a doorbell left over, or none
    (void)UsbQueueFinishRequestInsert(channel.requests);
    vx::semGive(channel.commandSem);
    const INT32 status = ringAwait(channel, sent, command.data);
    // Only a buffer the process never took is the kernel's to give back.
    if (status == kNoAnswer && buffer != nullptr) {
        j1MarkReleased(buffer, sent.dataLen);
    }
    return status;
}

void multiIssueRun(const Command* commands, size_t count, INT32* status, int inFlight)
{
    multiIssueRun(processChannel(), commands, count, status, inFlight);
}

// inFlight must be at least 1, as with 0 the first send would wait for ever. A write that gets no
// journal buffer is marked failed and never counted as outstanding.
void multiIssueRun(Channel& channel, const Command* commands, size_t count, INT32* status, int inFlight)
{
    multiStart(channel);
    Run run{channel, 0};
    std::vector<Carrier*> carriers(count);
    for (size_t i = 0; i < count; ++i) {
        // Kept until the whole run is answered, because a response refers to its request by this
        // address.
        carriers[i] = new Carrier{};
        const bool write = (commands[i].flags & QV_CMD_WRITE) != 0;
        void* buffer = write ? journalCopy(commands[i]) : nullptr;
        if (write && buffer == nullptr) {
            status[i] = kQvCmdRespFailed;
            continue;
        }
        Carrier& carrier = *carriers[i];
        // The address must fit in 32 bits, since multiAnswered turns reqID back into a pointer.
        carrier.sent = commandBlock(commands[i], buffer, UINT32(uintptr_t(&carrier)));
        carrier.sent.bufId = kBufferByAddress;
        carrier.data = commands[i].data;
        carrier.status = &status[i];
        carrier.run = &run;
        {
            std::unique_lock<std::mutex> hold(multiMutex);
            multiChanged.wait(hold, [&] { return run.outstanding < inFlight; });
            // Counted before the send: an answer could otherwise arrive first and take the count
            // below 0.
            ++run.outstanding;
        }
        RtpKernelNativeRequestQueueSend(channel.multiCommands, &carrier.sent);
    }
    {
        std::unique_lock<std::mutex> hold(multiMutex);
        multiChanged.wait(hold, [&] { return run.outstanding == 0; });
        // Sends the releases that never filled a batch. A lone run of 20 reads, each with a
        // release, sends 8 and 8 along the way and the last 4 here.
        releaseHeld(channel);
    }
    for (Carrier* carrier : carriers) {
        delete carrier;
    }
}

// The four values are read one after another, so a running command may change some in between.
Counters counters() { return {staleResponses, otherResponses, doubleAnswers, releasesSent}; }

UINT32 j1FreeBuffers(bool bulk)
{
    // One byte above the small pool's largest size makes the scan go to the bulk pool.
    freeScanJ1(bulk ? kJ1TransMaxBytes + 1 : kJ1TransMaxBytes);
    const PoolAllocatorPrivateInfo& lists = *(bulk ? j1->BulkPoolInfo : j1->TransPoolInfo).LxPrivate;
    // Three singles and two pairs, for instance, count as 7.
    return lists.FreeListSingle.NumElements + 2 * lists.FreeListDouble.NumElements;
}

} // namespace standin
