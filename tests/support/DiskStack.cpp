/*
 * Brings up the kernel's disk driver over simulated SATA drives and lets a test disturb them while
 * requests run. Disks are inserted first, then start() powers their bays, initialises the driver
 * and takes each slot through bringUp, which returns only once the drive is ready and its
 * insertion reported. After that a test injects faults through the drive model or the adapter, and
 * sees the results in the event queue, the completion queues, the request log or the image files.
 * The queues belong to the process and outlive a stack, so both construction and destruction empty
 * them and destruction releases the slots.
 */
#include "tests/support/DiskStack.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

#include "abi/kernelRtpObjects.h"
#include "abi/objectNames.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/board/bspDrives.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/diskVx2.h"
#include "kernel/services/customSystemCallRoutines.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/oxProcfs.h"
#include "platform/board/driveBays.h"
#include "platform/board/sataDisk.h"
#include "platform/vx/msgQLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/LaunchTestSupport.h"

namespace diskstack {
namespace {

using zelko::abi::DiskIOCompleteMessage;
using zelko::abi::RtpEventMessage;

// The kernel's start-up makes these once: the procfs buffers the failure
// dumps use, the hot-plug queue and the slots' completion queues (opened by
// name here, as the kernel's channel set-up opens them, so that the
// process's ends are the same queues).
struct ProcessWide {
    MSG_Q_ID events = nullptr;
    bool processEnds = false;

    ProcessWide()
    {
        launchtest::StdoutCapture quiet;
        oxProcfsInit();
        rtpEventInit();
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            char name[64];
            snprintf(name, sizeof name, zelko::abi::kDiskIOCompleteQFormat, zelko::abi::kDiskIOCompleteQName, slot);
            DiskIOCompleteQ[slot] =
                vx::msgQOpen(name, zelko::abi::kDiskIOCompleteQueueMessages, zelko::abi::kDiskIOCompleteMessageSize,
                             vx::MSG_Q_FIFO, vx::OM_CREATE, nullptr);
        }
        // Opened without the create flag, so it finds only a queue that exists already:
        // rtpEventInit has to come first. A null result is reported by the DiskStack constructor.
        events = vx::msgQOpen(zelko::abi::kPnpMsgQName, 0, 0, 0, 0, nullptr);
        // The process's ends, as its start-up opens them.
        processEnds = writebuffer::CreateDataFastPathSemaphoresAndNativeQueues() == 1;
    }
};

ProcessWide& processWide()
{
    // Made on first use and never deleted, so the queues stay valid for every later stack and
    // through the program's exit.
    static ProcessWide* once = new ProcessWide;
    return *once;
}

// Empties a queue without waiting, oldest message first. A null queue gives an empty result, and a
// message of any size other than Message's ends the loop without being kept.
template <typename Message>
std::vector<Message> drain(MSG_Q_ID queue)
{
    std::vector<Message> messages;
    Message message;
    while (queue != nullptr && vx::msgQReceive(queue, reinterpret_cast<char*>(&message), sizeof message, NO_WAIT) ==
                                   ssize_t(sizeof message)) {
        messages.push_back(message);
    }
    return messages;
}

} // namespace

DiskStack::DiskStack(unsigned slots) : mAdapter(std::make_unique<disktest::DiskTestAdapter>(slots))
{
    // These checks don't stop construction. Whatever an earlier test left in the queues is thrown
    // away here, so that takeEvents and takeCompletions return only this stack's messages.
    ProcessWide& shared = processWide();
    EXPECT_NE(shared.events, nullptr);
    EXPECT_TRUE(shared.processEnds);
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        EXPECT_NE(DiskIOCompleteQ[slot], nullptr) << "completion queue " << slot;
        (void)takeCompletions(slot);
    }
    (void)takeEvents();
}

DiskStack::~DiskStack()
{
    // The request entry goes first, so that no new request reaches the driver through it while the
    // slots are taken down. The adapter goes last, because releaseSlots still asks it for its slot
    // count.
    kernelstandin::diskIORoutine = nullptr;
    for (unsigned slot : mDisks) {
        (void)vx::sataDiskStallSet(int(slot), FALSE);
    }
    releaseSlots();
    (void)takeEvents();
    // Covers every completion queue, not just those of slots with disks, since postCompletion can
    // write to a slot that has none.
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        (void)takeCompletions(slot);
    }
    mAdapter.reset();
}

void DiskStack::insert(unsigned slot, const char* profile, UINT64 sectors, const char* serial)
{
    // start() walks mDisks once, so a disk added later would be neither powered nor brought up.
    // The order of insertion is also the order of bring-up.
    ASSERT_FALSE(mStarted) << "disks go in before start()";
    mAdapter->insertDisk(slot, profile, sectors, serial);
    mDisks.push_back(slot);
}

void DiskStack::start(bool enumerationDone)
{
    ASSERT_FALSE(mStarted);
    // Set before the steps that can fail: a start that broke off halfway can't be tried again on
    // the same stack.
    mStarted = true;
    {
        launchtest::StdoutCapture quiet;
        ASSERT_EQ(mAdapter->start(), 1);
        // The presence pins, as the board's start-up reads them: a channel
        // failure on a disk still in its bay stays a channel failure.
        bspInitGpp();
        bspConfigureI2CTable();
        // Each bay with a disk powered, as the kernel's enumeration powers
        // them (the mSATA bay is off until then).
        for (unsigned slot : mDisks) {
            ASSERT_EQ(bspSetDrivePower(int(slot), 1), 0);
        }
        ASSERT_EQ(diskVx2InterfaceInitialise(), 1);
    }
    // A fatal assertion leaves only the function it stands in, so the wrapper is needed to stop
    // here when bringUp fails.
    for (unsigned slot : mDisks) {
        ASSERT_NO_FATAL_FAILURE(bringUp(slot));
    }
    // Installed only once every disk is up. The pointer is global, so two stacks alive at once
    // would share it, and the first one destroyed would clear it for both.
    kernelstandin::diskIORoutine = ::diskIOSc;
    if (enumerationDone) {
        postEnumerationDone();
    }
}

// Holds for one bring-up: bringUp removes one entry per use, so a slot named twice takes this path
// twice. Call it before start() or reinsert().
void DiskStack::failStart(unsigned slot) { mFailedStarts.push_back(slot); }

void DiskStack::bringUp(unsigned slot)
{
    // Taken before the drive is configured, so that the wait below can tell this insertion from an
    // earlier one of the same slot.
    const UINT32 before = diskGetInsertionSequenceNumber(slot);
    launchtest::StdoutCapture quiet;
    const auto failed = std::find(mFailedStarts.begin(), mFailedStarts.end(), slot);
    if (failed != mFailedStarts.end()) {
        mFailedStarts.erase(failed);
        (void)diskChangeDiskFlags(slot,
                                  DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_READY_PENDING | DISK_FLAG_DRIVE_SATA_DRIVE |
                                      disktest::kDiskTestLinkRate,
                                  0);
        ASSERT_EQ(diskConfigureNewDisk(slot, 0, 1), 0);
    } else {
        ASSERT_NO_FATAL_FAILURE(mAdapter->attachReady(slot));
    }
    // Both paths end in this wait. Readiness alone isn't enough: the insertion number must have
    // moved and the slot's bit must be set in the event order, for slot 3 the mask 1 << 3 = 8.
    ASSERT_TRUE(testwait::eventually([slot, before] {
        return diskCheckDriveReadyBySlot(slot) && diskGetInsertionSequenceNumber(slot) != before &&
               (rtpEventOrderGet() & (1u << slot)) != 0;
    })) << "slot "
        << slot;
    mAdapter->clearSent(slot);
}

// Each slot's insert claims it until its remove: the next test's insert is
// reported only once this one's slots are released.
void DiskStack::releaseSlots()
{
    launchtest::StdoutCapture quiet;
    // The result is ignored because a slot may hold no disk, or pull may have released it already.
    for (unsigned slot = 0; slot < mAdapter->slots(); ++slot) {
        (void)rtpEventNotifyDiskRemove(0, slot);
    }
}

void DiskStack::pull(unsigned slot)
{
    ASSERT_EQ(vx::driveBayPull(int(slot)), OK);
    launchtest::StdoutCapture quiet;
    // Succeeds only for a slot whose insertion was reported, so a second pull without a reinsert
    // fails here, before the flags are touched.
    ASSERT_EQ(rtpEventNotifyDiskRemove(0, slot), 1) << "slot " << slot << " was not reported inserted";
    (void)diskChangeDiskFlags(slot, DISK_FLAG_DRIVE_REMOVAL_PENDING, DISK_FLAG_DRIVE_READY | DISK_FLAG_INIT_ERROR);
}

void DiskStack::reinsert(unsigned slot)
{
    ASSERT_EQ(vx::driveBayInsert(int(slot)), OK);
    // A controller starts a newly attached drive from no flags at all.
    (void)diskChangeDiskFlags(slot, 0, DISK_FLAG_DRIVE_ALL);
    // Runs the same bring-up as start(), so a failStart made while the disk was out takes effect
    // here. The slot is still in mDisks, as pull doesn't remove it.
    ASSERT_NO_FATAL_FAILURE(bringUp(slot));
}

void DiskStack::postEnumerationDone()
{
    launchtest::StdoutCapture quiet;
    ASSERT_EQ(rtpEventNotifySimple(RTP_EVENT_DRIVE_ENUMERATE_DONE), 1);
}

// Takes the messages off the queue for good: a second call returns only what was posted since.
std::vector<RtpEventMessage> DiskStack::takeEvents() { return drain<RtpEventMessage>(processWide().events); }

void DiskStack::mediaError(unsigned slot, UINT64 firstLba, UINT64 lastLba)
{
    ASSERT_EQ(vx::sataDiskMediaErrorAdd(int(slot), firstLba, lastLba), OK);
}

void DiskStack::clearMediaErrors(unsigned slot) { ASSERT_EQ(vx::sataDiskMediaErrorsClear(int(slot)), OK); }

void DiskStack::commandError(unsigned slot, UINT8 error)
{
    ASSERT_EQ(vx::sataDiskCommandErrorSet(int(slot), error), OK);
}

void DiskStack::stall(unsigned slot, bool stalled)
{
    ASSERT_EQ(vx::sataDiskStallSet(int(slot), stalled ? TRUE : FALSE), OK);
}

UINT32 DiskStack::pending(unsigned slot) const { return vx::sataDiskCommandsPending(int(slot)); }

void DiskStack::latency(unsigned slot, UINT32 microseconds)
{
    ASSERT_EQ(vx::sataDiskLatencySet(int(slot), microseconds), OK);
}

void DiskStack::failTransfers(unsigned slot, DiskInterfaceReturnCode code, unsigned count)
{
    // Shared rather than captured by value, because the handler outlives this call and copies of
    // it must count down together.
    auto left = std::make_shared<std::atomic<unsigned>>(count);
    mAdapter->answer(slot, [left, code](const DiskIoTransferPacket& packet) -> std::optional<disktest::Answer> {
        const bool transfer = packet.command == vx::kAtaReadDmaExt || packet.command == vx::kAtaWriteDmaExt ||
                              packet.command == vx::kAtaReadFpdmaQueued || packet.command == vx::kAtaWriteFpdmaQueued ||
                              packet.command == vx::kAtaReadDma || packet.command == vx::kAtaWriteDma;
        unsigned n = left->load();
        while (transfer && n > 0) {
            // Claims one failure atomically, so transfers on several threads never fail more than
            // count in all. A lost race reloads n and tries again. With a count of 2, the first
            // two transfers get the code as the counter goes 2, 1, 0, and the third gets no answer
            // from here.
            if (left->compare_exchange_weak(n, n - 1)) {
                return disktest::Answer{code, {}, {}};
            }
        }
        // Commands other than the six reads and writes above end here without using up the count.
        return std::nullopt;
    });
}

void DiskStack::powerCut(unsigned slot) { ASSERT_EQ(vx::sataDiskPowerCut(int(slot)), OK); }

void DiskStack::spinDown(unsigned slot)
{
    const vx::SataCommand standby{{vx::kAtaStandbyImmediate, 0, 0, 0, 0}, nullptr, 0};
    vx::SataResult result{};
    ASSERT_EQ(vx::sataDiskExecute(int(slot), standby, &result), OK);
    EXPECT_EQ(result.status & vx::kAtaStatusErr, 0) << "slot " << slot;
    // The command must leave nothing in the drive's write cache, besides ending without the error
    // bit.
    EXPECT_EQ(vx::sataDiskCachedBytes(int(slot)), 0u) << "slot " << slot;
}

UINT64 DiskStack::cachedBytes(unsigned slot) const { return vx::sataDiskCachedBytes(int(slot)); }

void DiskStack::postCompletion(unsigned slot, UINT32 queueId, UINT64 seqno, UINT32 status)
{
    const DiskIOCompleteMessage message{queueId, seqno, status};
    // Doesn't wait, so a full queue fails the test instead of hanging it.
    ASSERT_EQ(vx::msgQSend(DiskIOCompleteQ[slot], reinterpret_cast<const char*>(&message), sizeof message, NO_WAIT,
                           vx::MSG_PRI_NORMAL),
              OK);
}

std::vector<DiskIOCompleteMessage> DiskStack::takeCompletions(unsigned slot)
{
    return drain<DiskIOCompleteMessage>(DiskIOCompleteQ[slot]);
}

std::string DiskStack::requestLog(unsigned slot)
{
    std::vector<char> text(64 * 1024);
    int resid = 0;
    const int n = diskDumpRequestLog(slot, text.data(), int(text.size()), &resid);
    // A zero or negative count gives an empty string. The text is limited to the 65536 bytes of
    // the buffer, and resid is not looked at.
    return std::string(text.data(), n > 0 ? size_t(n) : 0);
}

UINT32 DiskStack::insertionNumber(unsigned slot) const { return diskGetInsertionSequenceNumber(slot); }

std::vector<UINT8> DiskStack::imageBytes(unsigned slot, UINT64 offset, size_t length) const
{
    std::vector<UINT8> bytes(length);
    const int fd = ::open(imagePath(slot).c_str(), O_RDONLY);
    // Expectations rather than assertions, as a function that returns a value can't use the fatal
    // kind. After a failed open or a short read the result still has the full length, with zeros
    // where nothing was read.
    EXPECT_GE(fd, 0) << imagePath(slot);
    EXPECT_EQ(::pread(fd, bytes.data(), length, off_t(offset)), ssize_t(length));
    ::close(fd);
    return bytes;
}

void DiskStack::writeImage(unsigned slot, UINT64 offset, const std::vector<UINT8>& bytes)
{
    // Neither creates nor truncates: the image must exist, and bytes outside the written range
    // stay as they were.
    const int fd = ::open(imagePath(slot).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << imagePath(slot);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
    ::close(fd);
}

std::string DiskStack::deviceName(unsigned slot)
{
    char name[16];
    // Pads to two digits, so slot 5 gives "/sata05". Even a ten-digit slot fits: 5 + 10 characters
    // and the terminator make 16.
    snprintf(name, sizeof name, "/sata%02u", slot);
    return name;
}

} // namespace diskstack
