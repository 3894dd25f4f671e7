// A process image that stands in for the disk manager on the booted
// appliance: it acknowledges the insert events of "/PNPMQ0" and drives the
// slots through the raw disk system call, in requests that complete by
// message on each slot's completion queue. Its first argument picks what
// it does (arguments are separated by '^' on the boot line):
//   load <requests> <slot>...     writes <requests> MiB to each slot in turn,
//                                 flushes, reads back and compares
//   pull <slot> <other>...        runs I/O on the others until <slot> fails
//                                 (the test pulls it), waits for its remove
//                                 and insert events, then verifies it again
//   media <slot> <lba>            reads at <lba> until the read fails (the
//                                 test sets a media-error range), then once
//                                 elsewhere
//   stall <slot>                  reads until one times out (the test stalls
//                                 the disk), then until one succeeds
//   flushwrite <slot> <requests>  writes and flushes request by request,
//                                 then waits to be killed
//   verify <slot> <requests>      reads back what flushwrite wrote
//   marker <slot> <lba>           prints the text at the start of sector
//                                 <lba> (the flush test's verdict), then
//                                 flushes the drive
// It prints what it found as "image: key=value".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "abi/diskRawPacket.h"
#include "abi/objectNames.h"
#include "abi/rtpEventRecords.h"
#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/system/images/DiskSystemAbi.h"

namespace {

using namespace zelko::abi;
using namespace disksystem;

constexpr int kWaitSeconds = 240;
// The time-out of a request in the stall run: short, so that it shows soon.
constexpr UINT32 kStallTimeoutSeconds = 3;
constexpr int kStallAttempts = 40;

void show(const char* key, long long value)
{
    printf("image: %s=%lld\n", key, value);
    fflush(stdout);
}

void showSlot(UINT32 slot, const char* key, long long value)
{
    char name[64];
    snprintf(name, sizeof(name), "%u.%s", slot, key);
    show(name, value);
}

int ticksOf(int seconds) { return seconds * vx::sysClkRateGet(); }

bool before(ULONG deadline) { return long(deadline - vx::tickGet()) > 0; }

int raw(UINT32 slot, void* request) { return ixoSyscall(kDiskIOScSlot, slot, ixoSyscallArg(request)); }

struct Request {
    DiskRawPacket packet;
    DiskSglElement list[kElements];
};
static_assert(offsetof(Request, list) == sizeof(DiskRawPacket));

UINT64 nextSeqno = kSeqnoBase;

void prepare(Request& r, UINT32 command, UINT64 lba, UINT32 units, UINT8* buffer, bool pending = true)
{
    memset(&r, 0, sizeof(r));
    r.packet.command = command;
    r.packet.lba = lba;
    r.packet.nSecs = units;
    r.packet.DiskRaw_queueId = DISK_QUEUE_ID_HOST;
    r.packet.DiskRaw_seqno = pending ? nextSeqno++ : 0;
    UINT32 elements = (units + kElementUnits - 1) / kElementUnits;
    for (UINT32 n = 0; n < elements; ++n) {
        r.list[n] = {units < kElementUnits ? units : kElementUnits, buffer + UINT64(n) * kElementUnits * kUnitBytes};
    }
    r.packet.pBuf = reinterpret_cast<void*>(uintptr_t(elements));
}

// One slot's queues and buffer.
struct Slot {
    UINT32 number = 0;
    MSG_Q_ID completions = nullptr;
    UINT8* buffer = nullptr;
};

bool slotOpen(Slot& s, UINT32 number)
{
    s.number = number;
    char name[32];
    snprintf(name, sizeof(name), kDiskIOCompleteQFormat, kDiskIOCompleteQName, number);
    s.completions = vx::msgQOpen(name, 0, 0, 0, 0, nullptr);
    s.buffer = static_cast<UINT8*>(aligned_alloc(4096, kRequestBytes));
    return s.completions != nullptr && s.buffer != nullptr;
}

// Runs the request; its final status: the answer of a synchronous one, or
// the status of the completion message of a pending one (which must carry
// the request's queue id and sequence number).
int run(Slot& s, Request& r)
{
    const UINT64 seqno = r.packet.DiskRaw_seqno;
    const int result = raw(s.number, &r);
    if (seqno == 0 || result != DISK_IO_PENDING) {
        return result;
    }
    DiskIOCompleteMessage message{};
    if (vx::msgQReceive(s.completions, reinterpret_cast<char*>(&message), sizeof(message), ticksOf(kWaitSeconds)) !=
        ssize_t(sizeof(message))) {
        return -2;
    }
    if (message.dicm_queueId != DISK_QUEUE_ID_HOST || message.dicm_seqno != seqno) {
        return -3;
    }
    return int(message.dicm_status);
}

void fill(UINT8* buffer, UINT32 slot, UINT64 offset)
{
    for (UINT32 at = 0; at < kRequestBytes; at += 4) {
        UINT32 word = patternWord(slot, offset + at);
        memcpy(buffer + at, &word, 4);
    }
}

bool holds(const UINT8* buffer, UINT32 slot, UINT64 offset)
{
    for (UINT32 at = 0; at < kRequestBytes; at += 4) {
        UINT32 word = 0;
        memcpy(&word, buffer + at, 4);
        if (word != patternWord(slot, offset + at)) {
            return false;
        }
    }
    return true;
}

int writeRequest(Slot& s, UINT32 n)
{
    fill(s.buffer, s.number, UINT64(n) * kRequestBytes);
    Request r;
    prepare(r, DISK_SG_WRITE_CMD, UINT64(n) * kRequestUnits, kRequestUnits, s.buffer);
    return run(s, r);
}

// 0 when request n reads back what writeRequest wrote; else its failure
// (1 for a read that succeeded with other bytes).
int verifyRequest(Slot& s, UINT32 n)
{
    memset(s.buffer, 0, kRequestBytes);
    Request r;
    prepare(r, DISK_SG_READ_CMD, UINT64(n) * kRequestUnits, kRequestUnits, s.buffer);
    int status = run(s, r);
    if (status != DISK_OK) {
        return status;
    }
    return holds(s.buffer, s.number, UINT64(n) * kRequestBytes) ? 0 : 1;
}

int flush(Slot& s)
{
    Request r;
    prepare(r, DISK_FLUSH_WRITE_CACHE_CMD, 0, 0, s.buffer);
    return run(s, r);
}

int simple(UINT32 slot, UINT32 command, UINT32 argument = 0)
{
    DiskRawPacket packet{};
    packet.command = command;
    packet.number_of_drives = argument;
    return raw(slot, &packet);
}

MSG_Q_ID events = nullptr;
constexpr UINT32 kSlotsMax = 16;
// What the events told so far, per slot: the last insertion number (-1:
// none) and the number of removals.
long long lastInsert[kSlotsMax];
int removals[kSlotsMax];

// Takes events, acknowledging every insertion on its own slot as it comes,
// until `done` holds; false when it does not in time.
template <typename Done>
bool pumpEvents(Done done)
{
    const ULONG deadline = vx::tickGet() + ULONG(ticksOf(kWaitSeconds));
    while (!done()) {
        if (!before(deadline)) {
            return false;
        }
        RtpEventMessage event{};
        if (vx::msgQReceive(events, reinterpret_cast<char*>(&event), sizeof(event), ticksOf(1)) !=
                ssize_t(sizeof(event)) ||
            event.driveID >= kSlotsMax) {
            continue;
        }
        if (event.eventID == RTP_EVENT_DRIVE_INSERT) {
            (void)simple(event.driveID, DISK_SET_INSERT_SEQNO_CMD, UINT32(event.seqno));
            lastInsert[event.driveID] = (long long)(event.seqno);
        } else if (event.eventID == RTP_EVENT_DRIVE_REMOVE) {
            ++removals[event.driveID];
        }
    }
    return true;
}

// Every listed slot's insertion acknowledged.
bool awaitInserts(const std::vector<Slot>& slots)
{
    bool all = pumpEvents([&] {
        for (const Slot& s : slots) {
            if (s.number >= kSlotsMax || lastInsert[s.number] < 0) {
                return false;
            }
        }
        return true;
    });
    show("ready", all ? 1 : 0);
    return all;
}

int load(std::vector<Slot>& slots, UINT32 requests)
{
    std::vector<int> writeFailures(slots.size());
    std::vector<int> readEqual(slots.size());
    // In turn, so that every controller carries I/O at once with the others.
    for (UINT32 n = 0; n < requests; ++n) {
        for (size_t i = 0; i < slots.size(); ++i) {
            writeFailures[i] += writeRequest(slots[i], n) == DISK_OK ? 0 : 1;
        }
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        showSlot(slots[i].number, "flush", flush(slots[i]));
    }
    for (UINT32 n = 0; n < requests; ++n) {
        for (size_t i = 0; i < slots.size(); ++i) {
            readEqual[i] += verifyRequest(slots[i], n) == 0 ? 1 : 0;
        }
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        showSlot(slots[i].number, "write.failures", writeFailures[i]);
        showSlot(slots[i].number, "read.equal", readEqual[i]);
    }
    return 0;
}

int pull(Slot& pulled, std::vector<Slot>& others)
{
    show("pull", pulled.number);
    int pulledStatus = DISK_OK;
    int othersVerified = 0;
    int othersFailed = 0;
    const ULONG deadline = vx::tickGet() + ULONG(ticksOf(kWaitSeconds));
    for (UINT32 n = 0; pulledStatus == DISK_OK && before(deadline); ++n) {
        for (Slot& s : others) {
            const bool ok = writeRequest(s, n % 64) == DISK_OK && verifyRequest(s, n % 64) == 0;
            (ok ? othersVerified : othersFailed) += 1;
        }
        pulledStatus = writeRequest(pulled, n % 64);
    }
    show("pulled.status", pulledStatus);
    show("others.verified", othersVerified);
    show("others.failed", othersFailed);
    const UINT32 p = pulled.number;
    show("removeEvent", pumpEvents([p] { return removals[p] > 0; }) ? 1 : 0);
    const long long previous = lastInsert[p];
    show("insert", p);
    show("reinserted", pumpEvents([p, previous] { return lastInsert[p] != previous; }) ? 1 : 0);
    show("reinserted.seqno", lastInsert[p]);
    show("reinserted.write", writeRequest(pulled, 0));
    show("reinserted.verify", verifyRequest(pulled, 0));
    return 0;
}

int readAt(Slot& s, UINT64 lba, UINT32 timeout = 0)
{
    Request r;
    prepare(r, DISK_SG_READ_CMD, lba, 8, s.buffer);
    r.packet.timeout = timeout;
    return run(s, r);
}

int media(Slot& s, UINT64 lba)
{
    show("media", s.number);
    int status = DISK_OK;
    const ULONG deadline = vx::tickGet() + ULONG(ticksOf(kWaitSeconds));
    while (status == DISK_OK && before(deadline)) {
        status = readAt(s, lba);
        if (status == DISK_OK) {
            (void)vx::taskDelay(1);
        }
    }
    show("media.status", status);
    show("media.next", readAt(s, 0));
    return 0;
}

int stall(Slot& s)
{
    show("stall", s.number);
    int status = DISK_OK;
    const ULONG deadline = vx::tickGet() + ULONG(ticksOf(kWaitSeconds));
    while (status == DISK_OK && before(deadline)) {
        status = readAt(s, 0, kStallTimeoutSeconds);
        if (status == DISK_OK) {
            (void)vx::taskDelay(1);
        }
    }
    show("stall.status", status);
    int timeouts = status == DISK_ERROR_CHANNEL_TIMEOUT ? 1 : 0;
    show("stalled", 1);
    int after = status;
    for (int n = 0; n < kStallAttempts && after != DISK_OK; ++n) {
        after = readAt(s, 0, kStallTimeoutSeconds);
        timeouts += after == DISK_ERROR_CHANNEL_TIMEOUT ? 1 : 0;
    }
    show("stall.timeouts", timeouts);
    show("stall.after", after);
    return 0;
}

int flushWrite(Slot& s, UINT32 requests)
{
    for (UINT32 n = 0; n < requests; ++n) {
        if (writeRequest(s, n) != DISK_OK || flush(s) != DISK_OK) {
            show("flushwrite.failedAt", n);
            break;
        }
        show("flushed", n + 1);
    }
    show("flushwrite.done", 1);
    // Until the test kills the unit: more writes, never flushed.
    for (UINT32 n = requests;; ++n) {
        (void)writeRequest(s, n);
    }
}

int verify(Slot& s, UINT32 requests)
{
    int equal = 0;
    for (UINT32 n = 0; n < requests; ++n) {
        equal += verifyRequest(s, n) == 0 ? 1 : 0;
    }
    show("verify.equal", equal);
    return 0;
}

int marker(Slot& s, UINT64 lba)
{
    constexpr size_t kTextBytes = 32;
    const int status = readAt(s, lba);
    char text[kTextBytes + 1] = {};
    memcpy(text, s.buffer, kTextBytes);
    printf("image: marker=%s\n", status == DISK_OK ? text : "");
    // What the kernel itself wrote reaches the image too, if the drive keeps it.
    show("marker.flush", flush(s));
    return 0;
}

UINT32 number(const char* text) { return UINT32(strtoul(text, nullptr, 0)); }

std::vector<Slot> openSlots(int count, char** texts)
{
    std::vector<Slot> slots(size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        if (!slotOpen(slots[size_t(i)], number(texts[i]))) {
            show("slotOpen", -1);
            exit(1);
        }
    }
    return slots;
}

int dispatch(int argc, char** argv)
{
    const char* mode = argv[1];
    const UINT32 value = argc > 3 ? number(argv[3]) : 0;
    if (strcmp(mode, "load") == 0 && argc > 3) {
        std::vector<Slot> slots = openSlots(argc - 3, argv + 3);
        return awaitInserts(slots) ? load(slots, number(argv[2])) : 1;
    }
    std::vector<Slot> slots = openSlots(1, argv + 2);
    if (strcmp(mode, "pull") == 0) {
        std::vector<Slot> others = openSlots(argc - 3, argv + 3);
        std::vector<Slot> all = slots;
        all.insert(all.end(), others.begin(), others.end());
        return awaitInserts(all) ? pull(slots[0], others) : 1;
    }
    if (!awaitInserts(slots)) {
        return 1;
    }
    if (strcmp(mode, "media") == 0) {
        return media(slots[0], value);
    }
    if (strcmp(mode, "stall") == 0) {
        return stall(slots[0]);
    }
    if (strcmp(mode, "flushwrite") == 0) {
        return flushWrite(slots[0], value);
    }
    if (strcmp(mode, "marker") == 0) {
        return marker(slots[0], value);
    }
    if (strcmp(mode, "verify") == 0) {
        return verify(slots[0], value);
    }
    show("badMode", 1);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        show("badArguments", argc);
        return 2;
    }
    for (long long& seqno : lastInsert) {
        seqno = -1;
    }
    events = vx::msgQOpen(kPnpMsgQName, 0, 0, 0, 0, nullptr);
    if (events == nullptr) {
        show("events", -1);
        return 1;
    }
    int status = dispatch(argc, argv);
    fflush(stdout);
    return status;
}
