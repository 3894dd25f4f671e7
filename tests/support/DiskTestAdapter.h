// A disk adapter for tests: a method table over the simulated SATA disks
// of a temporary state folder, for the disk interface to start on. Each
// ATA packet runs on the bay's disk through the packet's list; a case may
// answer any packet in the disk's place (a code, sense data, data in), and
// every packet sent is recorded. Slot n is bay n, port n of adapter 0.
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/disk/diskInterface.h"
#include "platform/vx/platformConfig.h"

namespace disktest {

// A packet as the adapter received it, with the bytes it carried out. Its
// `sglList` points at the copy of the list kept here (the caller's list is
// gone once the send returns; the buffers named are still the caller's);
// `callerSglList` is the list pointer the caller sent.
struct SentPacket {
    DiskIoTransferPacket packet;
    std::vector<UINT8> dataOut;
    std::vector<DiskSglElement> sgl;
    const DiskSglElement* callerSglList = nullptr;

    SentPacket(const DiskIoTransferPacket& sent, std::vector<UINT8> bytesOut);
    SentPacket(const SentPacket& other);
    SentPacket& operator=(const SentPacket& other);
    SentPacket(SentPacket&&) = default;
    SentPacket& operator=(SentPacket&&) = default;

private:
    void pointAtOwnList() { packet.sglList = sgl.empty() ? nullptr : sgl.data(); }
};

// What a case answers instead of the disk: a code, sense data (given sense
// is marked valid), data in (copied into the packet's list).
struct Answer {
    DiskInterfaceReturnCode code = DISK_OK;
    ScsiSenseBuffer sense{};
    std::vector<UINT8> dataIn;
};

using AnswerFunction = std::function<std::optional<Answer>(const DiskIoTransferPacket&)>;

// Puts the interface's tables and counts back as they were when it was made;
// the device records made meanwhile go, out of the I/O system first.
class DiskTablesGuard {
public:
    DiskTablesGuard()
        : mDiskSlots(diskSlotTotalCount), mDeviceSlots(deviceSlotTotalCount), mAdapterCount(diskAdapterTotalCount),
          mInitialised(diskSystemInitialised)
    {
        std::copy(std::begin(diskAdapterTable), std::end(diskAdapterTable), mAdapters);
        std::copy(std::begin(diskSlotTable), std::end(diskSlotTable), mSlots);
    }
    ~DiskTablesGuard();
    DiskTablesGuard(const DiskTablesGuard&) = delete;
    DiskTablesGuard& operator=(const DiskTablesGuard&) = delete;

private:
    bool heldBefore(const DiskDeviceStructure* device) const;

    DiskAdapterInstance mAdapters[MAX_POSSIBLE_SATA_ADAPTERS];
    DiskSlotData mSlots[kDiskDeviceSlotsMax];
    UINT32 mDiskSlots;
    UINT32 mDeviceSlots;
    UINT32 mAdapterCount;
    int mInitialised;
};

// The link rate an attach reports.
constexpr DiskFlags kDiskTestLinkRate = DISK_FLAG_LINK_RATE_3_0G;

// One per test: owns the state folder, the board's bays and the tables,
// and puts back the tables and the platform's configuration when it goes,
// with the devices a start made ("/disk" too) gone.
class DiskTestAdapter {
public:
    explicit DiskTestAdapter(unsigned slots);
    ~DiskTestAdapter();
    DiskTestAdapter(const DiskTestAdapter&) = delete;
    DiskTestAdapter& operator=(const DiskTestAdapter&) = delete;

    // A sparse image of `sectors` logical sectors with `profile`'s identity
    // beside it (see sataDiskProfileIdentity), in a bay that holds it.
    void insertDisk(unsigned slot, const char* profile, UINT64 sectors, const char* serial = "DISKTEST0001");
    // diskInterfaceInitialise over this adapter's tables; its result.
    int start();
    // What a controller does when it sees the drive: the attach flags, then
    // the new-disk configuration of the slot (its result: 0 when queued).
    int attach(unsigned slot, int verbose = 0);
    // Attaches the drive and waits until it is enumerated and ready. An
    // SSD's first insertion starts the write-cache flush test, which cycles
    // the slot's power: the second insertion, as a controller would report
    // it, settles the test.
    void attachReady(unsigned slot);
    // Asked first for every packet of the slot; an empty answer lets the
    // disk (or, for a CDB, "unsupported") answer.
    void answer(unsigned slot, AnswerFunction answer);
    std::vector<SentPacket> sent(unsigned slot) const;
    void clearSent(unsigned slot);
    // Off, no packet sent from then on is recorded: a benchmark's long run
    // would fill the host's memory with their bytes.
    void recordSent(bool on);
    // Calls of the adapter's sector-size method: {slot, sector size}.
    std::vector<std::pair<unsigned, UINT32>> sectorSizes() const;
    // What the sector-size method answers for the slot from now on.
    void sectorSizeAnswer(unsigned slot, DiskInterfaceReturnCode code);

    std::string stateFolder() const;
    std::string imagePath(unsigned slot) const;
    unsigned slots() const { return mSlots; }
    // The method table every slot of the adapter is served by.
    static const DiskFunctionMethods& methods();

    // The table fill handed to diskInterfaceInitialise: the adapter that
    // constructed last.
    static void fillTables();

private:
    struct SlotState {
        AnswerFunction answer;
        std::vector<SentPacket> sent;
        DiskInterfaceReturnCode sectorSizeCode = DISK_OK;
    };

    static DiskInterfaceReturnCode send(void* data, DiskIoTransferPacket* txPacket, int trace);
    static DiskInterfaceReturnCode setSectorSize(void* data, UINT32 channel, UINT32 sectorSize, int trace);
    DiskInterfaceReturnCode execute(DiskIoTransferPacket* txPacket);
    DiskInterfaceReturnCode runAta(DiskIoTransferPacket* txPacket);
    void fill();
    void removeDevices();

    unsigned mSlots;
    std::string mRoot;
    vx::PlatformConfig mSavedConfig;
    DiskTablesGuard mTables;
    mutable std::mutex mMutex;
    bool mRecording = true;
    std::vector<SlotState> mSlotStates;
    std::vector<std::pair<unsigned, UINT32>> mSectorSizes;
};

} // namespace disktest
