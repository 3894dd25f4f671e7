// A process image that drives a disk slot as the storage process does:
// it waits for insert events on "/PNPMQ0", tries the slot before it
// acknowledges the insertion through the raw disk system call, then writes
// 64 MiB in requests that complete by message on the slot's completion
// queue, reads them back and tries requests the kernel must refuse.
// argv[1] is the slot, argv[2] the number of insert events to expect; the
// image prints what it got as "image: key=value".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "abi/diskRawPacket.h"
#include "abi/objectNames.h"
#include "abi/rtpEventRecords.h"
#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/disk/images/DiskProcessAbi.h"

namespace {

using namespace zelko::abi;
using namespace diskimage;

void show(const char* key, long long value) { printf("image: %s=%lld\n", key, value); }

// A packet with its list right behind it, as the process lays it out.
struct Request {
    DiskRawPacket packet;
    DiskSglElement list[kDiskRawSglMax + 1];
};
static_assert(offsetof(Request, list) == sizeof(DiskRawPacket));

constexpr int kWaitSeconds = 120;
constexpr UINT32 kBadSlot = 99;
void* const kBadPointer = reinterpret_cast<void*>(0x10);

int waitTicks() { return kWaitSeconds * vx::sysClkRateGet(); }

int raw(UINT32 slot, void* request) { return ixoSyscall(kDiskIOScSlot, slot, ixoSyscallArg(request)); }

// A command without data; its result, the packet as the kernel left it.
int simple(UINT32 slot, UINT32 command, DiskRawPacket& packet, UINT32 argument = 0)
{
    memset(&packet, 0, sizeof(packet));
    packet.command = command;
    packet.number_of_drives = argument;
    return raw(slot, &packet);
}

// A scatter-gather request over `buffer`, in elements of kElementUnits.
void prepare(Request& r, UINT32 command, UINT64 lba, UINT32 units, UINT8* buffer, UINT64 seqno)
{
    memset(&r.packet, 0, sizeof(r.packet));
    r.packet.command = command;
    r.packet.lba = lba;
    r.packet.nSecs = units;
    r.packet.DiskRaw_queueId = DISK_QUEUE_ID_HOST;
    r.packet.DiskRaw_seqno = seqno;
    UINT32 elements = (units + kElementUnits - 1) / kElementUnits;
    for (UINT32 n = 0; n < elements; ++n) {
        r.list[n] = {kElementUnits, buffer + UINT64(n) * kElementUnits * kUnitBytes};
    }
    r.packet.pBuf = reinterpret_cast<void*>(uintptr_t(elements));
}

void fill(UINT8* buffer, UINT64 offset)
{
    for (UINT32 at = 0; at < kRequestBytes; at += 4) {
        UINT32 word = patternWord(offset + at);
        memcpy(buffer + at, &word, 4);
    }
}

bool holds(const UINT8* buffer, UINT64 offset)
{
    for (UINT32 at = 0; at < kRequestBytes; at += 4) {
        UINT32 word = 0;
        memcpy(&word, buffer + at, 4);
        if (word != patternWord(offset + at)) {
            return false;
        }
    }
    return true;
}

struct Counts {
    int pending = 0; // requests answered DISK_IO_PENDING with status 24
    int matched = 0; // messages {queue id, sequence number, 0} of their request
    int extra = 0;   // messages left over after a request's own
    int firstFailure = 0;
};

// One request that should complete by message; its message taken.
void pendingRequest(UINT32 slot, Request& r, MSG_Q_ID queue, Counts& counts)
{
    const UINT64 seqno = r.packet.DiskRaw_seqno;
    const int result = raw(slot, &r);
    if (result != DISK_IO_PENDING || r.packet.status != DISK_IO_PENDING) {
        if (counts.firstFailure == 0) {
            counts.firstFailure = result == DISK_IO_PENDING ? r.packet.status : result;
        }
        return; // no message follows a request that was not pending
    }
    ++counts.pending;
    DiskIOCompleteMessage message{};
    if (vx::msgQReceive(queue, reinterpret_cast<char*>(&message), sizeof(message), waitTicks()) ==
            ssize_t(sizeof(message)) &&
        message.dicm_queueId == DISK_QUEUE_ID_HOST && message.dicm_seqno == seqno && message.dicm_status == DISK_OK) {
        ++counts.matched;
    }
    counts.extra += vx::msgQNumMsgs(queue);
}

void showCounts(const char* what, const Counts& counts)
{
    char key[64];
    snprintf(key, sizeof(key), "%s.pending", what);
    show(key, counts.pending);
    snprintf(key, sizeof(key), "%s.matched", what);
    show(key, counts.matched);
    snprintf(key, sizeof(key), "%s.extra", what);
    show(key, counts.extra);
    snprintf(key, sizeof(key), "%s.firstFailure", what);
    show(key, counts.firstFailure);
}

// Takes `inserts` insert events; every one but `slot`'s is acknowledged
// at once on its own slot. True once all arrived, `slot`'s number in *seqno.
bool awaitInserts(MSG_Q_ID events, UINT32 slot, int inserts, UINT32* seqno)
{
    bool seen = false;
    for (int n = 0; n < inserts;) {
        RtpEventMessage event{};
        if (vx::msgQReceive(events, reinterpret_cast<char*>(&event), sizeof(event), waitTicks()) !=
            ssize_t(sizeof(event))) {
            return false;
        }
        if (event.eventID != RTP_EVENT_DRIVE_INSERT) {
            continue;
        }
        ++n;
        if (event.driveID == slot) {
            *seqno = UINT32(event.seqno);
            seen = true;
            continue;
        }
        DiskRawPacket packet;
        (void)simple(event.driveID, DISK_SET_INSERT_SEQNO_CMD, packet, UINT32(event.seqno));
    }
    return seen;
}

void beforeAcknowledgement(UINT32 slot, UINT8* buffer)
{
    Request r;
    prepare(r, DISK_SG_READ_CMD, 0, 8, buffer, 0);
    show("before.read", raw(slot, &r));
    show("before.readStatus", r.packet.status);
    DiskRawPacket packet;
    show("before.availability", simple(slot, DISK_DRIVE_AVAILABILITY_CMD, packet));
    show("before.drivemap", packet.drivemap);
    show("before.connected", simple(slot, DISK_CHECK_CONNECTED_CMD, packet));
    show("before.connectedDrives", packet.number_of_drives);
    show("before.getSeqno", simple(slot, DISK_GET_INSERT_SEQNO_CMD, packet));
    show("before.seqno", packet.number_of_drives);
}

// Through the slot's device: the same packet by ioctl.
void throughDevice(UINT32 slot)
{
    char name[16];
    snprintf(name, sizeof(name), "/sata%02u", slot);
    int fd = vx::open(name, O_RDWR, 0);
    show("device.open", fd >= 0 ? 1 : 0);
    if (fd < 0) {
        return;
    }
    DiskRawPacket packet{};
    packet.command = DISK_GET_INSERT_SEQNO_CMD;
    show("device.getSeqno", vx::ioctl(fd, kDiskRawRequest, &packet));
    show("device.seqno", packet.number_of_drives);
    show("device.badPacket", vx::ioctl(fd, kDiskRawRequest, kBadPointer));
    (void)vx::close(fd);
}

void refusedRequests(UINT32 slot, UINT8* buffer)
{
    Request r;
    prepare(r, DISK_SG_READ_CMD, 0, 8, buffer, 0);
    show("badSlot", raw(kBadSlot, &r));
    show("badSlot.status", r.packet.status);
    prepare(r, DISK_SG_READ_CMD, 0, 8, buffer, 0);
    r.packet.pBuf = reinterpret_cast<void*>(uintptr_t(kDiskRawSglMax + 1));
    show("tooLong", raw(slot, &r));
    show("tooLong.status", r.packet.status);
    prepare(r, DISK_SG_READ_CMD, 0, 8, buffer, 7);
    r.list[0].buffer = kBadPointer;
    show("badBuffer", raw(slot, &r));
    show("badBuffer.status", r.packet.status);
    DiskRawPacket packet{};
    packet.command = DISK_IDENTIFY_DRIVE_CMD;
    packet.pBuf = kBadPointer;
    show("badIdentify", raw(slot, &packet));
    show("badIdentify.status", packet.status);
    show("badPacket", raw(slot, kBadPointer));
}

int drive(UINT32 slot, int inserts)
{
    MSG_Q_ID events = vx::msgQOpen(kPnpMsgQName, 0, 0, 0, 0, nullptr);
    char queueName[32];
    snprintf(queueName, sizeof(queueName), kDiskIOCompleteQFormat, kDiskIOCompleteQName, slot);
    MSG_Q_ID completions = vx::msgQOpen(queueName, 0, 0, 0, 0, nullptr);
    auto* buffer = static_cast<UINT8*>(aligned_alloc(4096, kRequestBytes));
    UINT32 seqno = 0;
    if (events == nullptr || completions == nullptr || buffer == nullptr ||
        !awaitInserts(events, slot, inserts, &seqno)) {
        show("ready", 0);
        return 1;
    }
    show("ready", 1);
    show("event.seqno", seqno);
    beforeAcknowledgement(slot, buffer);
    DiskRawPacket packet;
    show("ack", simple(slot, DISK_SET_INSERT_SEQNO_CMD, packet, seqno));
    show("ack.status", packet.status);
    show("after.connected", simple(slot, DISK_CHECK_CONNECTED_CMD, packet));
    show("after.connectedDrives", packet.number_of_drives);
    throughDevice(slot);

    Request r;
    Counts writes;
    for (UINT32 n = 0; n < kRequests; ++n) {
        fill(buffer, UINT64(n) * kRequestBytes);
        prepare(r, DISK_SG_WRITE_CMD, UINT64(n) * kRequestUnits, kRequestUnits, buffer, kSeqnoBase + n);
        pendingRequest(slot, r, completions, writes);
    }
    showCounts("write", writes);
    Counts flushes;
    prepare(r, DISK_FLUSH_WRITE_CACHE_CMD, 0, 0, buffer, kSeqnoBase + 2 * kRequests);
    pendingRequest(slot, r, completions, flushes);
    showCounts("flush", flushes);

    // Sequence number 0: answered at once, no message.
    fill(buffer, kWrittenBytes);
    prepare(r, DISK_SG_WRITE_CMD, kWrittenBytes / kUnitBytes, kRequestUnits, buffer, 0);
    show("sync", raw(slot, &r));
    show("sync.status", r.packet.status);
    show("sync.messages", vx::msgQNumMsgs(completions));

    Counts reads;
    int equal = 0;
    for (UINT32 n = 0; n < kRequests; ++n) {
        memset(buffer, 0, kRequestBytes);
        prepare(r, DISK_SG_READ_CMD, UINT64(n) * kRequestUnits, kRequestUnits, buffer, kSeqnoBase + kRequests + n);
        pendingRequest(slot, r, completions, reads);
        equal += holds(buffer, UINT64(n) * kRequestBytes) ? 1 : 0;
    }
    showCounts("read", reads);
    show("read.equal", equal);

    refusedRequests(slot, buffer);
    show("refused.messages", vx::msgQNumMsgs(completions));
    free(buffer);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int status = argc > 2 ? drive(UINT32(atoi(argv[1])), atoi(argv[2])) : 2;
    fflush(stdout);
    return status;
}
