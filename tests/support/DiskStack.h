// The kernel's real disk interface below a process-side test: the slot
// devices "/sata00".."/sata05", "/disk", the disk system call (the kernel's
// own diskIOSc, put in the stand-in's system-call table), the completion
// queues "/diskIOCompleteQ-NN" and the hot-plug queue "/PNPMQ0", over the
// test adapter on a temporary state folder's simulated disks (sparse
// images). Faults come from the board's disk models.
//
// Usage (link the test program with zelko_disk_stack and zelko_kernel, as
// tests/ixo/CMakeLists.txt does for ixo_diskmanager_tests):
//
//     diskstack::DiskStack disks;             // six bays, all empty
//     disks.insert(0);                        // 1 GiB "rotating" disk
//     disks.insert(2, "4kn", 1 << 18, "SER2");// profile, sectors, serial
//     ASSERT_NO_FATAL_FAILURE(disks.start()); // kernel up, disks ready
//     // ... the process opens "/sata00", "/disk", sends packets with
//     // vx::ioctl(fd, 40, &packet) or the disk system call (slot 29) ...
//     disks.pull(2);            // as a controller sees a pulled disk
//     disks.mediaError(0, 100, 107);  disks.stall(0, true);
//     disks.failTransfers(0, DISK_ERROR_CHANNEL_TIMEOUT);  // next transfer
//     disks.imageBytes(0, 512 * 100, 4096);   // what reached the image
//
// The adapter carries each command out in the caller's thread: a request
// sent with a sequence number has run, and its completion message is on
// the slot's queue, when the system call returns DISK_IO_PENDING; a
// stalled drive holds its caller (the next request on the slot times out
// waiting for it, DISK_ERROR_ACCESS_TIMEOUT). A time-out the controller
// reports comes from failTransfers; DISK_IO_TIMEOUT_NOTIFY from
// postCompletion.
//
// The process's ends of the completion queues (diskcompletion::DiskIOCompleteQ)
// are opened as the process's start-up opens them, once a program.
// A disk is enumerated and ready after start(); its insertion number is
// not acknowledged (the process's disk bring-up does that). The kernel has
// posted each inserted disk's insert event and then, as at boot, the end
// of the enumeration. The destructor puts everything back for the next
// test: close the process's slot handles before it runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "abi/diskRawPacket.h"
#include "abi/rtpEventRecords.h"
#include "platform/vx/vxTypes.h"
#include "tests/support/DiskTestAdapter.h"

namespace diskstack {

constexpr unsigned kSlots = 6;
constexpr const char* kDefaultProfile = "rotating";
constexpr UINT64 kDefaultSectors = 1ull << 21; // 1 GiB of 512-byte sectors, sparse

class DiskStack {
public:
    explicit DiskStack(unsigned slots = kSlots);
    ~DiskStack();
    DiskStack(const DiskStack&) = delete;
    DiskStack& operator=(const DiskStack&) = delete;

    // Before start(): a disk in the bay. `sectors` count the profile's own
    // sectors ("4kn": 4096 bytes each).
    void insert(unsigned slot, const char* profile = kDefaultProfile, UINT64 sectors = kDefaultSectors,
                const char* serial = "DISKTEST0001");
    // Before start() or reinsert(): the controller reports the disk's
    // attach as failed (its port reset did not complete), so the kernel
    // reports its start state as DISK_ERROR_DISK_START_FAILED.
    void failStart(unsigned slot);
    // Starts the interface and "/disk", brings every inserted disk up and
    // posts the enumeration's end. With `enumerationDone` false the end is
    // left for the test to post (postEnumerationDone).
    void start(bool enumerationDone = true);

    // --- Hot plug, as a controller reports it ---
    // The disk pulled from its bay: its remove event posted, the slot no
    // longer ready.
    void pull(unsigned slot);
    // A pulled disk put back and brought up again: a new insertion number
    // and its insert event.
    void reinsert(unsigned slot);
    void postEnumerationDone();
    // What waits on "/PNPMQ0", taken off it.
    std::vector<zelko::abi::RtpEventMessage> takeEvents();

    // --- Faults of the disk models ---
    void mediaError(unsigned slot, UINT64 firstLba, UINT64 lastLba);
    void clearMediaErrors(unsigned slot);
    // The next command the drive runs fails with `error` (ATA error bits).
    void commandError(unsigned slot, UINT8 error);
    // A stalled drive answers nothing until released: the request on it
    // waits, later ones time out waiting for the slot.
    void stall(unsigned slot, bool stalled);
    // Commands submitted to the drive and not yet answered.
    UINT32 pending(unsigned slot) const;
    // Every command takes at least this long (the service time).
    void latency(unsigned slot, UINT32 microseconds);
    // The controller's answer in the disk's place for the slot's next
    // `count` reads and writes (DISK_ERROR_CHANNEL_TIMEOUT: a command the
    // controller gave up on), as the kernel's controllers report it.
    void failTransfers(unsigned slot, DiskInterfaceReturnCode code, unsigned count = 1);
    // The drive loses power for a moment: its unflushed cache is lost.
    void powerCut(unsigned slot);
    // The unit powers off cleanly: the drive spins down (STANDBY
    // IMMEDIATE, straight to the drive), writing its cache back first.
    void spinDown(unsigned slot);
    // Bytes written to the drive's cache and not yet on its image.
    UINT64 cachedBytes(unsigned slot) const;

    // --- The completion queues ---
    // A message on the slot's completion queue, as the kernel posts it
    // (DISK_IO_TIMEOUT_NOTIFY for a request running late).
    void postCompletion(unsigned slot, UINT32 queueId, UINT64 seqno, UINT32 status);
    // What waits on the slot's completion queue, taken off it (for tests
    // with no completion thread of their own).
    std::vector<zelko::abi::DiskIOCompleteMessage> takeCompletions(unsigned slot);

    // --- What reached the kernel and the disks ---
    // The slot's request log as the kernel prints it (and empties it).
    std::string requestLog(unsigned slot);
    // The kernel's insertion number of the slot's disk.
    UINT32 insertionNumber(unsigned slot) const;
    // Bytes of the slot's image file (written data is there once flushed).
    std::vector<UINT8> imageBytes(unsigned slot, UINT64 offset, size_t length) const;
    // Writes straight into the image, below the drive (a disk prepared
    // before the test).
    void writeImage(unsigned slot, UINT64 offset, const std::vector<UINT8>& bytes);
    std::string imagePath(unsigned slot) const { return mAdapter->imagePath(slot); }
    std::string stateFolder() const { return mAdapter->stateFolder(); }
    // The adapter below: packets sent, answers in the disk's place.
    disktest::DiskTestAdapter& adapter() { return *mAdapter; }

    // The slot device's name, "/sata%02u".
    static std::string deviceName(unsigned slot);

private:
    void bringUp(unsigned slot);
    void releaseSlots();

    std::unique_ptr<disktest::DiskTestAdapter> mAdapter;
    std::vector<unsigned> mDisks;
    std::vector<unsigned> mFailedStarts;
    bool mStarted = false;
};

} // namespace diskstack
