// The write journal's test harness, process side: host writes taken as a
// transport takes them into the journal (a J1 buffer from the kernel's
// pools, the data copied in, its store of the journal data pool or a trim
// store for an unmap, a replay tag, the host answered), each acknowledged
// write logged in a file outside the state folder, so that it outlives a
// power cut of the process, and the LUNs read back through the CAT to
// check that every sector holds what the acknowledged writes, applied in
// their IO order, leave there.
//
// Some writes are written back through the CAT as the write-back leaves
// them (their replay tags EXECUTED), some are COMPARE AND WRITEs whose
// outcome is never decided (TESTING: never applied), the rest stay
// PENDING. Data sectors name their write and their address, so a sector
// of the wrong write, a torn one or a stale one shows.
//
// Runs in a child over the kernel's side (J1HarnessKernel.h) and a loaded
// pack whose journal has laid its replay tags out.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ixo/memory/DataStore.h"
#include "platform/vx/vxTypes.h"

class ClientRequest;
class WJMemoryPool;
struct J1ReplayTag;

namespace j1harness {

constexpr UINT32 kSector = 512;
// Host writes start and end on host clusters, as the file systems above
// the appliance write.
constexpr UINT32 kClusterSectors = 8;

// What becomes of a write once the host has been answered.
enum class Fate : UINT32 {
    Pending = 0,  // left in the journal
    Executed = 1, // written back through the CAT, its tag EXECUTED
    Testing = 2,  // a COMPARE AND WRITE never decided: its tag TESTING
};

struct HostWrite {
    UINT32 lun = 0;
    UINT64 lba = 0;
    UINT32 sectors = 0;
    bool unmap = false;
    Fate fate = Fate::Pending;
};

// One acknowledged write as the log keeps it; `serial` counts from 1 in the
// order the harness took the writes.
struct AckedWrite {
    UINT32 serial;
    UINT32 lun;
    UINT64 lba;
    UINT32 sectors;
    UINT32 unmap;
    UINT32 fate;
    UINT32 order; // the replay tag's IO order
};
static_assert(sizeof(AckedWrite) == 32);

// The log of acknowledged writes: one record appended per write, in the
// host file system, where a SIGKILL of the process leaves it whole. The
// file opens at the first append and stays open: each record is then one
// system call, whichever thread appends it.
class WriteLog {
public:
    explicit WriteLog(std::string path) : mPath(std::move(path)) {}
    ~WriteLog();
    WriteLog(const WriteLog&) = delete;
    WriteLog& operator=(const WriteLog&) = delete;

    void append(const AckedWrite& write) const;
    std::vector<AckedWrite> read() const;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
    mutable std::once_flag mOpening;
    mutable int mFd = -1;
};

// The 512 bytes a data write puts in a sector: its serial, LUN and LBA,
// then words mixed of the three.
std::vector<UINT8> sectorData(UINT32 serial, UINT32 lun, UINT64 lba);
// The same bytes written into `sector`.
void fillSector(UINT8* sector, UINT32 serial, UINT32 lun, UINT64 lba);

// The write taken as a transport takes it, before the host is answered:
// its data copied into a J1 buffer (an unmap's trim store stands over the
// pool's zeros), wrapped in a store of the pool that the request holds one
// reference on, and a replay tag allocated for it. The tag, or null (with
// a test failure) when the write found no buffers.
J1ReplayTag* takeIntoJournal(WJMemoryPool& pool, const HostWrite& write, UINT32 serial, ClientRequest& request);
// The log's record of the taken write.
AckedWrite ackedWrite(const HostWrite& write, UINT32 serial, const J1ReplayTag& tag);

// A transport's side of the journal over a pool of the journal's data.
class Transport {
public:
    Transport(WJMemoryPool& pool, const WriteLog& log) : mPool(pool), mLog(log) {}

    // Takes the write as a transport: answered (RESP) once its replay tag
    // is allocated, then logged, then taken to its fate. The acknowledged
    // write, or nothing when the write could not be taken (a failure).
    std::optional<AckedWrite> take(const HostWrite& write);
    // Whether the write's buffers would have to wait now.
    static bool wouldWait(const HostWrite& write);
    // Takes the writes in turn until one would wait for buffers (or one
    // fails); how many were taken.
    size_t takeUntilWait(const std::vector<HostWrite>& writes);

private:
    WJMemoryPool& mPool;
    const WriteLog& mLog;
    UINT32 mSerial = 0;
};

// The replay tags in journal memory that a start now would replay:
// PENDING or EXECUTED with data.
UINT32 tagsToReplay();

// A table of writes: `count` of them over two LUNs' first `windowSectors`
// sectors, of 4 KiB to 512 KiB (each pool's one- and two-buffer sizes),
// overlapping, with unmaps, EXECUTED and TESTING ones among them; with
// `transOnly` only writes the trans pool serves.
std::vector<HostWrite> workload(UINT32 count, UINT64 windowSectors, bool transOnly = false);

// What each sector of a LUN's window must read after the acknowledged
// writes are applied in IO order: the serial of the data write that
// covers it last, 0 for never written or unmapped.
std::vector<UINT32> expectedSerials(const std::vector<AckedWrite>& acked, UINT32 lun, UINT64 windowSectors);

// `sectors` of the LUN from `lba`, read through the CAT as a host read.
std::vector<UINT8> readThroughCat(UINT32 lun, UINT64 lba, UINT32 sectors);

// What a sector read back holds: 0 for zeros, the serial of the data write
// whose data for this place it holds whole, kNotAWrite for anything else.
constexpr UINT32 kNotAWrite = ~0u;
UINT32 heldSerial(const UINT8* sector, UINT32 lun, UINT64 lba);

// For every sector of a LUN's window, the serials it may hold (0: zeros).
using AllowedFor = std::function<std::vector<std::vector<UINT32>>(UINT32 lun)>;
// Reads each LUN's window back through the CAT and fails the test at each
// sector that holds none of what `allowedFor` allows it; the sectors that
// do not.
size_t expectLuns(const std::vector<UINT32>& luns, UINT64 windowSectors, const AllowedFor& allowedFor);
// The same where each sector must hold what `expectedSerials` says.
size_t expectLunsAsAcknowledged(const std::vector<AckedWrite>& acked, const std::vector<UINT32>& luns,
                                UINT64 windowSectors);

} // namespace j1harness
