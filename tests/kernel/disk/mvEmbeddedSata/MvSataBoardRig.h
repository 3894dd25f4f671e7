// The default 5-slot board (type 9) as the SoC SATA tests need it, set up
// once per test program: a state folder with drives in bays 0 and 5 (the
// SoC SATA core's channels 0 and 1), the board's disk tables with a device
// record per slot, the New Disk Thread, the plug-and-play queues, the two
// SoC slots registered and their drives powered, started by the "Sata
// Evnt" thread, configured and acknowledged. The core's unit is set up
// once in a kernel's life, so every test shares this board and leaves its
// drives as it found them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/disk/diskTypes.h"
#include "kernel/disk/mvEmbeddedSata/mvEmbSataInterface.h"
#include "kernel/disk/mvEmbeddedSata/mvSataAdapter.h"

namespace mvsatatest {

constexpr UINT32 kSocSlots[] = {0, 5};
constexpr UINT64 kDiskSectors = 262144; // 128 MiB

class MvSataBoardRig {
public:
    // The board, set up on first use; a failure is reported to the test.
    static MvSataBoardRig& get();

    bool ready() const { return mReady; }
    // What the set-up printed: the registration and the drives' start.
    const std::string& startOutput() const { return mStartOutput; }
    std::string imagePath(UINT32 slot) const;
    MvSataInterfaceData* data() const;
    // Powers the slot's drive (again) and waits until it is configured
    // and its insertion acknowledged; true when it got there.
    bool startDrive(UINT32 slot, DiskPowerState mode = DISK_POWER_STATE_ON);
    // Waits until the slot's drive has a new insertion than `before` and
    // acknowledges it; true when it got there.
    static bool acknowledgeNewInsertion(UINT32 slot, UINT32 before);

private:
    MvSataBoardRig();
    void setUp();

    std::string mRoot;
    std::string mStartOutput;
    bool mReady = false;
};

// Data buffers on cache lines, as the disk interface wants them.
class Bytes {
public:
    explicit Bytes(size_t size) : mSize(size), mData(static_cast<UINT8*>(aligned_alloc(64, (size + 63) / 64 * 64)))
    {
        memset(mData, 0, mSize);
    }
    ~Bytes() { free(mData); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    UINT8* data() const { return mData; }
    size_t size() const { return mSize; }
    UINT8& operator[](size_t i) { return mData[i]; }
    std::string str() const { return std::string(reinterpret_cast<const char*>(mData), mSize); }
    bool operator==(const Bytes& other) const { return str() == other.str(); }

private:
    size_t mSize;
    UINT8* mData;
};

// A packet for one READ or WRITE DMA EXT on the slot's channel.
DiskIoTransferPacket mvSataDmaPacket(UINT32 slot, UINT8 command, UINT64 lba, DiskSglElement* sgl, UINT16 elements);

} // namespace mvsatatest
