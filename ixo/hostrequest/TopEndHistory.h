// The hour of host throughput and I/O rates: every 30 seconds the disk
// utilisation daemon's timer turns the handler groups' counters into one
// sample of each rate, kept in rings of 120 slots; the management protocol
// reads the latest samples and the console and the diagnostics draw the
// rings as text charts. Nothing is kept across a restart.
#pragma once

#include <iosfwd>

#include "platform/vx/vxTypes.h"

class TopEndHistory {
public:
    // Samples kept: one hour at one every 30 seconds.
    static constexpr UINT32 kSlots = 120;

    static TopEndHistory* GetInstance();

    // One sample each, as rates over the time since the ring's previous
    // sample; the daemon calls them in this order while a pack is loaded.
    void RecordThroughputHistory();
    void RecordIopsHistory();
    void RecordTransIopsHistory();

    // The latest samples, for the host management protocol: MiB/s of reads
    // and of writes, read plus write IOPS, and the same for transactional
    // I/O (at most 64 blocks).
    UINT16 getReadThroughputValue() const;
    UINT16 getWriteThroughputValue() const;
    UINT32 GetIopsValues() const;
    UINT32 GetTransIopsValues() const;

    void DumpThroughputHistory(std::ostream& os) const;
    void DumpIopsHistory(std::ostream& os) const;
    void DumpTransIopsHistory(std::ostream& os) const;
    // The chart of one or two IOPS rings (either may be null), oldest
    // sample first from the IOPS ring's index: "#" where the first ring
    // reaches a level, "*" where only the second does.
    void drawIopsGraph(const UINT32* first, const UINT32* second, std::ostream& os) const;

    struct ThroughputHistory {
        UINT32 lastTick;
        UINT64 prevRead;
        UINT64 prevWrite;
        UINT64 prevUnmap;
        UINT64 prevZero;
        UINT64 prevCopy;
        UINT32 index;
        UINT16 read[kSlots];
        UINT16 write[kSlots];
        UINT16 unmap[kSlots];
        UINT16 zero[kSlots];
        UINT16 copy[kSlots];
    };

    struct IopsHistory {
        UINT32 lastTick;
        UINT64 prevWrites;
        UINT64 prevReads;
        UINT32 index;
        UINT32 read[kSlots];
        UINT32 write[kSlots];
        // The multi-issue transport's largest read scatter-gather
        // allocations of each period: "VX" and "LX".
        UINT32 readSglVx[kSlots];
        UINT32 readSglLx[kSlots];
        UINT64 prevUnmaps;
        UINT32 unmap[kSlots];
        UINT64 prevZeroes;
        UINT32 zero[kSlots];
        UINT64 prevCopies;
        UINT32 copy[kSlots];
    };

    struct TransIopsHistory {
        UINT32 lastTick;
        UINT64 prevWrites;
        UINT64 prevReads;
        UINT32 index;
        UINT32 read[kSlots];
        UINT32 write[kSlots];
    };

    // Read without a lock: a reader may see a sample half written.
    ThroughputHistory mThroughput{};
    IopsHistory mIops{};
    TransIopsHistory mTransIops{};

private:
    TopEndHistory() = default;
};

// The handler groups' counters, summed over the four groups.
struct HostIoTotals {
    UINT64 bytesRead;
    UINT64 bytesWritten;
    UINT64 bytesUnmapped;
    UINT64 bytesZeroed;
    UINT64 bytesCopied;
    UINT64 reads;
    UINT64 writes;
    UINT64 unmaps;
    UINT64 zeroings;
    UINT64 copies;
    UINT64 transReads;
    UINT64 transWrites;
};
HostIoTotals sumHandlerGroups();

// A rate of `bytes` per second as the console prints it: the largest unit
// of powers of 1024 that leaves an integer part below 1024, two digits of
// the fraction beyond bytes, and "/s" ("1.00KiB/s", "1023B/s").
void printByteRate(std::ostream& os, UINT64 bytesPerSecond);
