// The zone temperature snapshot: the zones' small-I/O counts written to the
// Zone-0 area "ZONETEMP" (at most once in two hours, and at standby) and
// set from it at the pack load, since the zone table on disk does not keep
// them. The copies alternate, and a copy is marked valid only once all its
// records are on disk.
#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"
#include "ixo/zonetable/ZoneTable.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

// Eight characters without a terminator, so it is copied and compared by size and not as a string.
constexpr char kSignature[8] = {'Z', 'O', 'N', 'E', 'T', 'E', 'M', 'P'};
// The metadata cache takes lengths in sectors: a chunk of 16384 bytes is passed as 32, the header
// as 1.
constexpr unsigned long kSectorBytes = 512;
constexpr UINT32 kUpdateIntervalSeconds = 7200;
// A tenth of a second; longer holds of the table lock are reported by the sampler in
// WriteZoneTempCopy.
constexpr UINT32 kLockHoldLimitUs = 100000;

PerfAccumulator ZoneTempSnapZoneTableLockPerf;

void postToDiskLog(const std::string& text)
{
    // Without a disk log the text is dropped.
    if (EventLogManager* log = systemEventLogs().diskLog) {
        log->PostEvent(text.c_str());
    }
}

void traceEntry(const char* what, const Zone0UserInfo& entry)
{
    TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap zone0InfoTable: " << what << " @ zone=" << entry.zone
                             << ", offset=" << entry.startOffset << ", size=" << entry.length
                             << ", version=" << entry.version << std::endl;
}

void printCopy(std::ostream& os, unsigned int copy, const zonetemp::Copy& fields)
{
    os << "Copy " << copy << ":" << std::endl
       << "usedEntries: " << fields.usedEntries.Get() << std::endl
       << "flags: " << fields.flags.Get() << std::endl
       << "baseOffset: " << fields.baseOffset.Get() << std::endl;
}

bool copyValid(const zonetemp::Copy& copy) { return (copy.flags.Get() & zonetemp::kCopyValid) != 0; }

// Zero is kept for "never".
UINT32 timeStamp(UINT32 now) { return std::max<UINT32>(now, 1); }

} // namespace

// The CRC is taken over a copy whose crc field is 0, so the stored value does not enter its own
// calculation, and the writer and the checker get the same result. It covers the 48 bytes of
// fields, not the rest of the sector.
UINT32 zonetemp::HeaderCRC(const Header& header)
{
    Header copy = header;
    copy.crc.Set(0);
    return GetCRC(&copy, sizeof copy);
}

zonetemp::Header& ZoneTable::ZoneTempHeader() const
{
    // The header object is created by placement new inside a byte buffer, hence the launder.
    // InitZoneTempSnapshot must have allocated the buffer before this is called.
    return *std::launder(reinterpret_cast<zonetemp::Header*>(mZoneTempHeaderBuffer.get()));
}

// Prepares the buffers and the header for both restore and update. Buffers from an earlier call
// are kept and used again. An entry of length 0 means that the area does not exist yet, so it is
// created; otherwise its stored header is read and checked.
StatusCode ZoneTable::InitZoneTempSnapshot()
{
    mZoneTempEntry = *Zone0InfoTable::GetInstance().GetEntry(zonetemp::kZone0Entry);
    mZoneTempHeaderSize = zonetemp::kHeaderBytes;
    if (mZoneTempHeaderBuffer == nullptr) {
        mZoneTempHeaderBuffer = diskbuffer::aligned<UINT8>(zonetemp::kHeaderBytes);
    }
    if (mZoneTempRecordBuffer == nullptr) {
        mZoneTempRecordBuffer = diskbuffer::aligned<UINT8>(zonetemp::kChunkBytes);
    }
    if (mZoneTempHeaderBuffer == nullptr || mZoneTempRecordBuffer == nullptr) {
        return StatusCode::OutOfSpace;
    }
    // The whole sector is cleared, not just the 48 bytes of fields, because the whole sector goes
    // to disk.
    memset(mZoneTempHeaderBuffer.get(), 0, zonetemp::kHeaderBytes);
    new (mZoneTempHeaderBuffer.get()) zonetemp::Header{};
    return mZoneTempEntry.length == 0 ? CreateZoneTempArea() : CheckZoneTempHeader();
}

StatusCode ZoneTable::CreateZoneTempArea()
{
    coutTrace << "ZoneTempSnap zone0InfoTable does not exist - creating" << std::endl;
    StatusCode status = createZone0Area(zonetemp::kZone0Entry, zonetemp::kEntryVersion, zonetemp::kAreaBytes,
                                        kSignature, mZoneTempEntry);
    if (status.failed()) {
        TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: creating the Zone0 area failed, status=" << status << std::endl;
        return status;
    }
    TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Wiping of Zone0 area" << std::endl;
    // The wipe comes before the header, so a header with a good signature and CRC is not written
    // over an area that still holds old bytes.
    status = wipeZone0Area(mZoneTempEntry);
    if (status.failed()) {
        TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Wiping of Zone0 area failed, status=" << status << std::endl;
        return status;
    }
    zonetemp::Header& header = ZoneTempHeader();
    memcpy(header.signature, kSignature, sizeof header.signature);
    // Naming copy 1 as the last one makes the first update write copy 0. Neither copy has its
    // valid flag yet, so until an update has completed a restore finds nothing to take.
    header.currentCopy = 1;
    header.version.Set(zonetemp::kVersion);
    header.maxEntries.Set(zonetemp::kMaxEntries);
    header.recordSize.Set(sizeof(zonetemp::Record));
    for (unsigned int copy = 0; copy < 2; ++copy) {
        header.copies[copy] = {};
        header.copies[copy].baseOffset.Set(zonetemp::kCopyBase[copy]);
    }
    TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Writing Zone0 header" << std::endl;
    status = WriteZoneTempHeader();
    if (status.failed()) {
        TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Init of Zone0 header failed, status=" << status << std::endl;
        return status;
    }
    traceEntry("created", mZoneTempEntry);
    return StatusCode::Success;
}

StatusCode ZoneTable::CheckZoneTempHeader()
{
    traceEntry("stored", mZoneTempEntry);
    StatusCode status;
    {
        IOTracker iot(IOTracker::READ);
        status = zoneMetaDataCache().ReadThroughCache(mZoneTempHeaderBuffer.get(), 1, mZoneTempEntry.zone,
                                                      mZoneTempEntry.startOffset, iot);
    }
    if (status.failed()) {
        TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Read of Zone0 header failed, status=" << status << std::endl;
        return status;
    }
    const zonetemp::Header& header = ZoneTempHeader();
    TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Checking Signature in Zone0 header" << std::endl;
    // The signature is tested before the CRC, so an area with other contents is told apart from a
    // damaged header: BadMetadata for the first, BadMetadataCRC for the second.
    if (memcmp(header.signature, kSignature, sizeof kSignature) != 0) {
        TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Signature in Zone0 header bad" << std::endl;
        return StatusCode::BadMetadata;
    }
    TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Checking CRC in Zone0 header" << std::endl;
    const UINT32 computed = zonetemp::HeaderCRC(header);
    // Printed before the CRC is judged, so that a mismatch leaves both values and all fields in
    // the trace.
    PrintZoneTempHeader(computed);
    if (computed != header.crc.Get()) {
        TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: CRC in Zone0 header bad" << std::endl;
        return StatusCode::BadMetadataCRC;
    }
    TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Checking Version in Zone0 header" << std::endl;
    // This is the version in the Zone-0 table entry. The header's own version is left to the
    // restore, which ignores a snapshot of another version without failing.
    if (mZoneTempEntry.version != zonetemp::kEntryVersion) {
        coutTrace << "ZoneTempSnap: zone0InfoTable unexpected version: " << mZoneTempEntry.version << std::endl;
        return StatusCode::BadMetadata;
    }
    return StatusCode::Success;
}

void ZoneTable::PrintZoneTempHeader(UINT32 computedCRC) const
{
    const zonetemp::Header& header = ZoneTempHeader();
    std::ostringstream text;
    text << "Zone Temperature Snapshot:" << std::endl
         << "-------------------------" << std::endl
         << "Disk CRC: " << header.crc.Get() << ", Actual: " << computedCRC << std::endl
         << "version: " << header.version.Get() << std::endl
         << "maxEntries: " << header.maxEntries.Get() << std::endl
         << "--" << std::endl;
    printCopy(text, 0, header.copies[0]);
    text << "--" << std::endl;
    printCopy(text, 1, header.copies[1]);
    text << "-------------------------" << std::endl;
    coutTrace << text.str() << std::flush;
}

StatusCode ZoneTable::WriteZoneTempHeader()
{
    zonetemp::Header& header = ZoneTempHeader();
    // The CRC must be set last, after all other fields have their final values; a header changed
    // without passing through here would fail the next check.
    header.crc.Set(zonetemp::HeaderCRC(header));
    IOTracker iot(IOTracker::WRITE);
    return commitAfter(iot, zoneMetaDataCache().WriteThroughCache(mZoneTempHeaderBuffer.get(), 1, mZoneTempEntry.zone,
                                                                  mZoneTempEntry.startOffset, iot));
}

StatusCode ZoneTable::UpdateZoneTempSnapshotOnDisk(bool force)
{
    return UpdateZoneTempSnapshotOnDisk(force, static_cast<UINT32>(getTimeSecond()));
}

// Periodic calls pass force as false: they return Success without writing while the interval runs,
// and do not wait for the snapshot lock. A forced call skips the interval and waits for the lock.
StatusCode ZoneTable::UpdateZoneTempSnapshotOnDisk(bool force, UINT32 now)
{
    if (!force) {
        // With the last snapshot at 1000, a call at 8199 returns here and one at 8200 goes on. The
        // unsigned difference stays right when the 32-bit seconds wrap.
        if (now - mLastZoneTempSnapshot < kUpdateIntervalSeconds) {
            return StatusCode::Success;
        }
        const StatusCode busy = lZoneTempSnapLock.TryLockExclusive();
        if (busy.failed()) {
            return busy;
        }
    } else {
        // Zero means that no restore has run yet, so the header and the area are not set up and
        // even a forced update is turned away.
        if (mLastZoneTempSnapshot == 0) {
            return StatusCode::RetryRequest;
        }
        lZoneTempSnapLock.LockExclusive();
    }
    const StatusCode status = UpdateZoneTempSnapshotLocked();
    lZoneTempSnapLock.LockRelease();
    if (status.ok()) {
        // The time advances only on success, so after a failure the next periodic call tries again
        // at once instead of waiting two hours.
        mLastZoneTempSnapshot = timeStamp(now);
    }
    return status;
}

// Runs under lZoneTempSnapLock, taken by the caller, and writes in three steps: the header with
// the destination marked invalid, the records, then the header with the destination marked valid.
// If it is cut short between the two header writes, the disk shows the destination as invalid and
// a restore turns to the other copy.
StatusCode ZoneTable::UpdateZoneTempSnapshotLocked()
{
    // Without a checked area there is no place to write: the entry's
    // offset would be the table's own.
    if (mZoneTempHeaderBuffer == nullptr || mZoneTempRecordBuffer == nullptr || mZoneTempEntry.length == 0) {
        return StatusCode::RetryRequest;
    }
    zonetemp::Header& header = ZoneTempHeader();
    // The fixed fields are set on each update, so a header that failed its check at the load is
    // replaced by one in the current format.
    memcpy(header.signature, kSignature, sizeof header.signature);
    header.version.Set(zonetemp::kVersion);
    header.maxEntries.Set(zonetemp::kMaxEntries);
    header.recordSize.Set(sizeof(zonetemp::Record));
    unsigned int destination = 0;
    // The copy not written last is the destination: currentCopy 1 gives 0, and 0 gives 1. Any
    // other value says nothing about either copy, so both descriptions are cleared and copy 0 is
    // written.
    if (header.currentCopy == 0 || header.currentCopy == 1) {
        destination = 1 - header.currentCopy;
    } else {
        header.copies[0] = {};
        header.copies[1] = {};
    }
    for (unsigned int copy = 0; copy < 2; ++copy) {
        // The bases are 512 and 2097664. The writer uses these constants while the restore uses
        // the stored offsets, so the two must agree.
        header.copies[copy].baseOffset.Set(zonetemp::kCopyBase[copy]);
    }
    header.currentCopy = static_cast<UINT8>(destination);
    header.copies[destination].flags.Set(0);
    header.copies[destination].usedEntries.Set(0);
    // The invalid mark must be on disk before the first record is overwritten; otherwise an
    // interruption would leave a half-written copy marked valid.
    StatusCode status = WriteZoneTempHeader();
    if (status.failed()) {
        TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Update of Zone0 header failed, status=" << status << std::endl;
        return status;
    }
    UINT32 written = 0;
    status = WriteZoneTempCopy(destination, written);
    if (status.failed()) {
        return status;
    }
    header.copies[destination].flags.Set(zonetemp::kCopyValid);
    header.copies[destination].usedEntries.Set(written);
    status = WriteZoneTempHeader();
    if (status.failed()) {
        // The copy written before stays the one a restore takes.
        TRACE(zoneTraceVRBLFlow) << "ZoneTempSnap: Update of Zone0 header failed, status=" << status << std::endl;
        return status;
    }
    TRACE(zoneTraceVRBLFlow) << "UpdateZoneTempSnapshotOnDisk completed for " << written << " zones" << std::endl;
    return StatusCode::Success;
}

// The records of zones 0 up, a chunk at a time; each chunk's counts are
// read under one shared hold of the table lock, so zone I/O waits at most
// for one chunk.
StatusCode ZoneTable::WriteZoneTempCopy(unsigned int copy, UINT32& written)
{
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> held(
        &ZoneTempSnapZoneTableLockPerf, "ZoneTempSnap held zone table lock for = ", kLockHoldLimitUs, 0);
    auto* records = reinterpret_cast<zonetemp::Record*>(mZoneTempRecordBuffer.get());
    written = 0;
    for (UINT32 chunk = 0;; ++chunk) {
        const UINT32 first = chunk * zonetemp::kRecordsPerChunk;
        UINT32 end = 0;
        // Clearing the buffer keeps records of the chunk before out of a last chunk that is only
        // partly filled.
        memset(mZoneTempRecordBuffer.get(), 0, zonetemp::kChunkBytes);
        {
            ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock);
            // The entry count is read again for each chunk, under the lock. With 5000 entries the
            // chunks end at 2048, 4096 and 5000; the fourth starts at 6144, finds nothing left and
            // ends the copy. At most 262144 zones are stored, which is 128 chunks.
            end = static_cast<UINT32>(
                std::min<unsigned long>({first + zonetemp::kRecordsPerChunk, m_number_entries, zonetemp::kMaxEntries}));
            if (first >= end) {
                return StatusCode::Success;
            }
            // Started once the lock is held, so the sampler measures the hold and not the wait for
            // it.
            held.start();
            for (UINT32 zone = first; zone < end; ++zone) {
                records[zone - first].count.Set(static_cast<UINT32>(GetIOCount(zone)));
                records[zone - first].zone.Set(zone);
            }
        }
        (void)held.stop(); // a long hold is reported by the sampler
        // The write happens after the table lock is released; the counts are already in the record
        // buffer.
        IOTracker iot(IOTracker::WRITE);
        const unsigned long offset =
            mZoneTempEntry.startOffset + zonetemp::kCopyBase[copy] + zonetemp::kChunkBytes * chunk;
        const StatusCode status =
            commitAfter(iot, zoneMetaDataCache().WriteThroughCache(mZoneTempRecordBuffer.get(),
                                                                   zonetemp::kChunkBytes / kSectorBytes,
                                                                   mZoneTempEntry.zone, offset, iot));
        if (status.failed()) {
            return status;
        }
        // Moved on only after the chunk is on disk, so the header never claims records that were
        // not written.
        written = end;
    }
}

StatusCode ZoneTable::RestoreZoneTempSnapshotFromDisk()
{
    return RestoreZoneTempSnapshotFromDisk(static_cast<UINT32>(getTimeSecond()));
}

StatusCode ZoneTable::RestoreZoneTempSnapshotFromDisk(UINT32 now)
{
    // Set before anything can fail. This permits forced updates from now on, and the first
    // periodic one comes a full interval after the load.
    mLastZoneTempSnapshot = timeStamp(now);
    const StatusCode status = InitZoneTempSnapshot();
    if (status.failed()) {
        std::ostringstream text;
        text << "ZoneTable: Failed to initialize zone temperature snapshot. Status = " << status;
        postToDiskLog(text.str());
        return status;
    }
    const zonetemp::Header& header = ZoneTempHeader();
    // A different version or record size is not an error: the counts are left as they are, and the
    // next update writes the current format.
    if (header.version.Get() != zonetemp::kVersion) {
        postToDiskLog("ZoneTable: On-disk temperature snapshot version changed. Ignoring it.");
        return StatusCode::Success;
    }
    if (header.recordSize.Get() != sizeof(zonetemp::Record)) {
        postToDiskLog("ZoneTable: On-disk temperature snapshot format changed. Ignoring it.");
        return StatusCode::Success;
    }
    LockObject::ExclusiveLockInstance hold(&lZoneTempSnapLock);
    const unsigned int current = header.currentCopy;
    unsigned int chosen = 2;
    if (current <= 1) {
        // The copy written last is preferred, then the other one; 2 stands for none. If an update
        // of copy 1 was interrupted, its flag is clear and copy 0 is taken if valid.
        chosen = copyValid(header.copies[current]) ? current : copyValid(header.copies[1 - current]) ? 1 - current : 2;
    }
    if (chosen > 1) {
        postToDiskLog("ZoneTable: Temperature snapshot: both copies inconsistent. Ignoring them.");
        return StatusCode::BadMetadata;
    }
    postToDiskLog("ZoneTable: Restoring temperatures from on-disk copy " + std::to_string(chosen));
    return RestoreZoneTempCopy(chosen);
}

// Reads the copy chunk by chunk and sets each zone's count. A failed read ends the restore, but
// counts from earlier chunks stay set.
StatusCode ZoneTable::RestoreZoneTempCopy(unsigned int copy)
{
    const zonetemp::Header& header = ZoneTempHeader();
    const UINT32 used = header.copies[copy].usedEntries.Get();
    const auto* records = reinterpret_cast<const zonetemp::Record*>(mZoneTempRecordBuffer.get());
    for (UINT32 chunk = 0; chunk * zonetemp::kRecordsPerChunk < used; ++chunk) {
        memset(mZoneTempRecordBuffer.get(), 0, zonetemp::kChunkBytes);
        const unsigned long offset =
            mZoneTempEntry.startOffset + header.copies[copy].baseOffset.Get() + zonetemp::kChunkBytes * chunk;
        StatusCode status;
        {
            IOTracker iot(IOTracker::READ);
            status = zoneMetaDataCache().ReadThroughCache(
                mZoneTempRecordBuffer.get(), zonetemp::kChunkBytes / kSectorBytes, mZoneTempEntry.zone, offset, iot);
        }
        if (status.failed()) {
            return status;
        }
        // The last chunk may be partly filled: with 5000 used entries chunk 2 holds 5000 - 4096 =
        // 904 records, and the zeros behind them must not be taken for records of zone 0.
        const UINT32 inChunk = std::min(zonetemp::kRecordsPerChunk, used - chunk * zonetemp::kRecordsPerChunk);
        // Taken after the disk read and released at the end of each round, so the table lock is
        // not held while waiting for the disk.
        ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock);
        for (UINT32 k = 0; k < inChunk; ++k) {
            setIOCount(records[k].zone.Get(), records[k].count.Get());
        }
    }
    return StatusCode::Success;
}
