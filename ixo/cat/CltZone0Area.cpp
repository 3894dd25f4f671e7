// The lookup table's area of zone 0: its entry record, the new area of a
// fresh pack, the readers and writers of the image, and the lazy
// initialisation of CAT chunks. Callers hold rCLTLock around updates.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/cat/CltTraces.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

namespace {

// Image offsets and lengths are turned into sector counts by dividing by this, and the division
// drops any remainder, so both have to be multiples of it.
constexpr UINT32 kSectorBytes = 512;
// The signature some version-3 headers were written with.
constexpr UINT8 kLegacySignature[CATLookupTable::kSignatureBytes] = {'C', 'A', 'T', 'L', 0, 0, 0, 0};
// The legacy signature is recognised only together with this version; in a header of another
// version the same bytes go through the ordinary compare.
constexpr UINT16 kLegacySignatureVersion = 3;

// Without an event log the text is dropped silently, so callers need no check of their own.
void postEvent(const std::ostringstream& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog; log != nullptr) {
        log->PostEvent(text);
    }
}

bool signatureBlank(const UINT8* bytes)
{
    return std::all_of(bytes, bytes + CATLookupTable::kSignatureBytes, [](UINT8 byte) { return byte == 0; });
}

// Copies the bytes instead of casting the pointer, which needs no alignment. The word is in host
// byte order and serves only the hexadecimal log output.
UINT64 signatureWord(const UINT8* bytes)
{
    UINT64 word = 0;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

// The caller passes its own line number so that the trace points at the check that failed and not
// at this helper.
void traceIncorrectVersion(unsigned line, UINT32 found)
{
    tracef(CLTTraceErrorFlow, "%s:%u Incorrect version Zone 0 version for CLT: %lu / %lu\n", __FILE__, line,
           static_cast<unsigned long>(CATLookupTable::kZone0Version), static_cast<unsigned long>(found));
}

} // namespace

Zone0UserInfo& CATLookupTable::Entry() { return *Zone0InfoTable::GetInstance().GetEntry(zone0Index); }

ZoneMetaDataTracker& CATLookupTable::Tracker()
{
    IXO_ASSERT("pMetaDataTracker", pMetaDataTracker != nullptr);
    return *pMetaDataTracker;
}

// May change the header it checks: a version 3 header with the legacy signature gets the current
// one written over it in memory. The CRC field is not touched here; SetHeaderCRC renews it when
// the header is written.
bool CATLookupTable::SignatureAccepted(CATZoneInfoHeader& header)
{
    if (header.version == kLegacySignatureVersion &&
        std::memcmp(header.signature, kLegacySignature, kSignatureBytes) == 0) {
        // Accepted as the table's own; the repair reaches disk with the
        // next header write.
        TRACE(CLTTraceAllInfo) << "Fixing broken CLT Z0IT header signature" << std::endl;
        std::memcpy(header.signature, signature, kSignatureBytes);
    }
    // An all-zero signature passes as well, so acceptance does not prove that the header carries
    // the table's own signature.
    return std::memcmp(header.signature, signature, kSignatureBytes) == 0 || signatureBlank(header.signature);
}

// A length of zero marks an area that does not exist. With create false that case still returns
// Success, so the caller has to look at entry->length before using the zone and offset.
StatusCode CATLookupTable::GetCLTZone0InfoTable(bool create, Zone0UserInfo*& entry)
{
    entry = &Entry();
    if (entry->length != 0 && !VersionAccepted(entry->version)) {
        tracef(CLTTraceErrorFlow,
               "%s:%u GetCLTZone0InfoTable: Incorrect CLT Zone 0 Info Table. Versions expected: %lu. Version found: "
               "%lu. \n",
               __FILE__, __LINE__, static_cast<unsigned long>(kZone0Version),
               static_cast<unsigned long>(entry->version));
        return StatusCode::Success;
    }
    if (entry->length == 0 && create) {
        return CreateCLTZone0InfoTable(entry);
    }
    return StatusCode::Success;
}

// A missing area is created only while a disk clear has been requested. Otherwise its absence is
// reported as corruption, because a fresh empty table would hide the loss of the existing
// mappings.
StatusCode CATLookupTable::CreateCLTZone0InfoTable(Zone0UserInfo*& entry)
{
    entry = &Entry();
    if (!storageSystem().ClearDiskRequested()) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "Error: CLT: the pack has no CAT lookup table area" << std::endl;
        return StatusCode::CorruptedZone0Entry;
    }
    Zone0UserInfo made{};
    const StatusCode created =
        createZone0Area(zone0Index, kZone0Version, catZoneInfoDataSize, reinterpret_cast<const char*>(signature), made);
    if (created.failed()) {
        return created;
    }
    // The table's own entry is passed on, not the local copy. WriteImage looks up that same entry
    // for its zone and offset, so it has to describe the new area by this point.
    return InitCLTZone0InfoHeader(*entry);
}

StatusCode CATLookupTable::InitCLTZone0InfoHeader(Zone0UserInfo& entry)
{
    // Clears the whole image and not just the header, so the chunk bits start at zero, which
    // CleanCATZone reads as "not yet zeroed".
    std::memset(catZoneInfoData, 0, catZoneInfoDataSize);
    CATZoneInfoHeader& header = Header();
    std::memcpy(header.signature, signature, kSignatureBytes);
    header.version = static_cast<UINT16>(kZone0Version);
    header.size = CATZoneInfoHeader::kDefinedBytes;
    header.maxLuns = maxLuns;
    header.nextIdentifier = kFirstIdentifier;
    const UINT64 defaultLba = SystemDrivePackInfo.mMaxDefaultLBA;
    for (UINT32 lun = 0; lun < maxLuns; ++lun) {
        header.lunInfo[lun].lunNumber = lun;
        header.SetMaxLba(lun, defaultLba);
    }
    header.chunksPerZone = chunksPerZone;
    // The events below are posted only once the whole image has been written, so they never
    // announce an area whose first write failed.
    const StatusCode written = WriteCATZoneInfoData();
    if (written.failed()) {
        TRACE(CLTTraceErrorFlow) << "Unable to write our Zone 0 data ... " << written << ". Giving up." << std::endl;
        return written;
    }
    std::ostringstream created;
    created << "CLT: created metadata in zone " << entry.zone << " offset " << HexPrint{entry.startOffset, 2}
            << " size " << HexPrint{catZoneInfoDataSize, 2} << " version " << entry.version;
    postEvent(created);
    std::ostringstream sizes;
    sizes << "CLT: maxLuns " << header.maxLuns << " MAX_DEFAULT_LBA " << HexPrint{defaultLba, 4}
          << " num of zones for each CLT " << maxCATZones;
    postEvent(sizes);
    return StatusCode::Success;
}

// The CRC field is zeroed first so that its old value does not enter the sum; a check of the CRC
// has to do the same. The length comes from the header itself and is capped at kHeaderBytes, so a
// large size field cannot make the sum run past the header.
void CATLookupTable::SetHeaderCRC()
{
    CATZoneInfoHeader& header = Header();
    header.CRC = 0;
    header.CRC = GetCRC(&header, std::min<UINT32>(header.size, kHeaderBytes));
}

// The image and the on-disk area share one layout, so a single offset serves both. For example,
// offset 1024 with 512 bytes writes one sector from catZoneInfoData + 1024 to startOffset + 1024.
// The caller keeps the tracker and completes it.
StatusCode CATLookupTable::WriteImage(UINT32 offset, UINT32 bytes, IOTracker& iot)
{
    IXO_ASSERT_CMP("offset + bytes", offset + bytes, <=, "catZoneInfoDataSize", catZoneInfoDataSize);
    const Zone0UserInfo& entry = Entry();
    return Tracker().WriteThroughCache(catZoneInfoData + offset, bytes / kSectorBytes, entry.zone,
                                       entry.startOffset + offset, iot);
}

// Writes the image in pieces, each with its own tracker. The write is not atomic as a whole: a
// failure stops the loop and leaves the earlier pieces written. The CRC is set once beforehand and
// covers only the header, not the LUN areas.
StatusCode CATLookupTable::WriteCATZoneInfoData()
{
    SetHeaderCRC();
    for (UINT32 offset = 0; offset < catZoneInfoDataSize; offset += kWritePieceBytes) {
        IOTracker iot(IOTracker::WRITE);
        // The last piece may be shorter: an image of two and a half pieces is written as two full
        // ones and a half.
        const UINT32 bytes = std::min(kWritePieceBytes, catZoneInfoDataSize - offset);
        const StatusCode status = commitAfter(iot, WriteImage(offset, bytes, iot));
        if (status.failed()) {
            tracef(CLTTraceErrorFlow,
                   "%s:%u Error: CLT: WriteCATZoneInfoData: writing CAT zone config metadata failed!\n", __FILE__,
                   __LINE__);
            return status;
        }
    }
    return StatusCode::Success;
}

// The data pointer must lie inside catZoneInfoData on a sector boundary, since the disk position
// is derived from its distance to the start of the image. The header CRC is not renewed, so header
// changes belong in WriteCATZoneHeaderData.
StatusCode CATLookupTable::WriteCATZoneInfoData(const UINT8* data, UINT32 sectors, IOTracker& iot)
{
    const auto offset = static_cast<UINT32>(data - catZoneInfoData);
    IXO_ASSERT_CMP("offset % mSectorSize", offset % kSectorBytes, ==, "0", 0u);
    const StatusCode status = WriteImage(offset, sectors * kSectorBytes, iot);
    if (status.failed()) {
        TRACE(CLTTraceErrorFlow)
            << "Error: CLT: WriteCATZoneInfoData: writing CAT zone config metadata failed! offset = " << offset
            << ", sectors = " << sectors << std::endl;
    }
    return status;
}

StatusCode CATLookupTable::WriteCATZoneHeaderData(IOTracker& iot)
{
    SetHeaderCRC();
    const StatusCode status = WriteImage(0, kHeaderBytes, iot);
    if (status.failed()) {
        tracef(CLTTraceErrorFlow, "%s:%u Error: CATLookupTable writing CAT zone header meta data failed! ", __FILE__,
               __LINE__);
        TRACE(CLTTraceErrorFlow) << status << std::endl;
    }
    return status;
}

// Loads the header sector over the one in the image. A missing area returns Success and leaves the
// image alone; onDiskVersion is then 0, which tells this case from a header that was read. After a
// rejected signature onDiskVersion still holds the version found.
StatusCode CATLookupTable::ReadCATZoneInfoHeader(IOTracker& iot)
{
    onDiskVersion = 0;
    const Zone0UserInfo& entry = Entry();
    if (entry.length == 0) {
        return StatusCode::Success;
    }
    if (!VersionAccepted(entry.version)) {
        traceIncorrectVersion(__LINE__, entry.version);
        return StatusCode::CorruptedZone0Entry;
    }
    TRACE(CLTTraceAllInfo) << "[" << selfThreadName() << "] "
                           << "ReadCATZoneInfoHeader"
                           << " reading into buffer at offset " << hex(catZoneInfoData) << " for "
                           << HexPrint{kHeaderBytes, 2} << " bytes" << std::endl;
    // The read below puts a full sector into the image, so the buffer must be at least that large.
    IXO_ASSERT_CMP("catZoneInfoDataSize", catZoneInfoDataSize, >=, "512", kHeaderBytes);
    const StatusCode read = Tracker().ReadThroughCache(catZoneInfoData, 1, entry.zone, entry.startOffset, iot);
    if (read.failed()) {
        tracef(CLTTraceErrorFlow, "%s:%u Error: CATLookupTable reading CAT zone config meta data header failed!\n",
               __FILE__, __LINE__);
        return read;
    }
    CATZoneInfoHeader& header = Header();
    onDiskVersion = header.version;
    // Keeps a copy while the image still holds the version 5 header; CopyHeaders rebuilds the
    // header from it and fails without it.
    if (onDiskVersion == 5) {
        SaveV5Header();
    }
    if (SignatureAccepted(header)) {
        return StatusCode::Success;
    }
    // The length is given explicitly because the signature need not end in a zero byte and may
    // contain several.
    std::string characters(reinterpret_cast<const char*>(header.signature), kSignatureBytes);
    cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
        << "Corrupted CLT zone0 table, sig = " << HexPrint{signatureWord(header.signature), 4} << " [" << characters
        << "]" << std::endl;
    return StatusCode::CorruptedZone0Entry;
}

// Replaces any earlier copy, so repeated reads do not leak; on the first call free receives null,
// which is allowed. A failed allocation does not fail the read but leaves the pointer null, and
// CopyHeaders reports that later.
void CATLookupTable::SaveV5Header()
{
    std::free(savedV5Header);
    savedV5Header = static_cast<UINT8*>(std::aligned_alloc(32, kHeaderBytes));
    if (savedV5Header != nullptr) {
        std::memcpy(savedV5Header, catZoneInfoData, kHeaderBytes);
    }
}

// Asks for the area with create set, so a read during a disk clear can first create and write an
// empty table. If the area cannot be obtained, no read is issued.
StatusCode CATLookupTable::ReadOneCATZoneInfoData(UINT32 lun, IOTracker& iot)
{
    Zone0UserInfo* entry = nullptr;
    StatusCode status = GetCLTZone0InfoTable(true, entry);
    if (status.ok()) {
        const UINT32 offset = LunAreaOffset(lun);
        status = Tracker().ReadThroughCache(catZoneInfoData + offset, catZoneInfoLunSize / kSectorBytes, entry->zone,
                                            entry->startOffset + offset, iot);
    }
    if (status.failed()) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "Error: CLT: failed to read CLT for LUN " << lun << " " << status << std::endl;
    }
    return status;
}

// The header comes last on purpose: reading a LUN area may create a missing table, and a header
// read before that would return Success with onDiskVersion 0. The loop uses the member maxLuns, so
// it does not depend on the header. A failure leaves the image partly loaded.
StatusCode CATLookupTable::ReadCATZoneInfoData(IOTracker& iot)
{
    bool injected = false;
    const StatusCode forced = mErrorInjection.apiErrorInject(0, StatusCode::CorruptedZone0Entry, injected);
    if (injected) {
        mErrorInjection.traceAPIInjection(ErrorInjection::kApiErrorPrefix, 0, forced);
        return forced;
    }
    // Only the LUN areas the image holds.
    for (UINT32 lun = 0; lun < maxLuns; ++lun) {
        if (const StatusCode status = ReadOneCATZoneInfoData(lun, iot); status.failed()) {
            return status;
        }
    }
    const StatusCode status = ReadCATZoneInfoHeader(iot);
    if (status.failed()) {
        TRACE(CLTTraceErrorFlow) << "Error: CLT: failed to read CLT header " << status << std::endl;
    }
    return status;
}

// Returns 0 when the area is missing, its version or signature is not accepted, or the read fails.
// It reads into a local header, so the image and onDiskVersion stay as they are, and a signature
// repaired here is discarded.
UINT32 CATLookupTable::ReadCATZoneChunksPerZone()
{
    const Zone0UserInfo& entry = Entry();
    if (entry.length == 0) {
        return 0;
    }
    if (!VersionAccepted(entry.version)) {
        traceIncorrectVersion(__LINE__, entry.version);
        return 0;
    }
    CATZoneInfoHeader scratch{};
    IOTracker iot(IOTracker::READ);
    if (commitAfter(iot, Tracker().ReadThroughCache(&scratch, 1, entry.zone, entry.startOffset, iot)).failed()) {
        return 0;
    }
    if (!SignatureAccepted(scratch)) {
        TRACE(CLTTraceErrorFlow) << "Invalid CAT Z0IT header signature" << std::endl;
        return 0;
    }
    return scratch.chunksPerZone;
}

// The last chunk of a zone may be short. With 100 sectors per chunk and 250 per zone, chunk 2
// starts at sector 200 and clears 50. The chunk must start inside the zone, or the unsigned
// subtraction wraps.
StatusCode CATLookupTable::ZeroChunk(UINT32 zone, UINT32 chunkInZone, IOTracker& iot)
{
    const UINT32 first = chunkInZone * numberOfSectorsPerChunk;
    const UINT32 length = std::min(numberOfSectorsPerChunk, sectorsPerCATZone - first);
    return Tracker().ClearZoneSection(zone, first, length, iot, false);
}

// Makes sure that the chunks touched by the sector range have been zeroed once, and records this
// in the LUN's bitmap. The range is inclusive at both ends, so sectorCount must be at least 1.
StatusCode CATLookupTable::CleanCATZone(UINT32 lun, UINT32 zoneIndex, UINT32 firstSector, UINT32 sectorCount,
                                        IOTracker& iot)
{
    const UINT32 first = ChunkBit(zoneIndex, firstSector);
    const UINT32 last = ChunkBit(zoneIndex, firstSector + sectorCount - 1);
    const UINT32 zone = zoneLists[lun][zoneIndex];
    // Chunk bits are numbered across all zones of the LUN, while ZeroChunk wants the number within
    // one zone. With 4 chunks per zone and zoneIndex 2 the base is 8, so bit 9 is chunk 1 of that
    // zone.
    const UINT32 base = zoneIndex * chunksPerZone;
    // The bits this call sets: taken back unless the bitmap write is staged.
    std::vector<UINT32> zeroed;
    StatusCode status = StatusCode::Success;
    for (UINT32 chunk = first; chunk <= last && status.ok(); ++chunk) {
        // A set bit means the chunk was zeroed earlier and may hold live entries by now; clearing
        // it again would destroy them.
        if (ChunkBitSet(lun, chunk)) {
            continue;
        }
        status = ZeroChunk(zone, chunk - base, iot);
        if (status.failed()) {
            tracef(CLTTraceErrorFlow, "%s:%u Cleaning CAT Entries Zone failed\n", __FILE__, __LINE__);
            break;
        }
        SetChunkBit(lun, chunk);
        zeroed.push_back(chunk);
    }
    // If no chunk was newly zeroed, both the flush and the bitmap write are skipped. Were the
    // bitmap to reach the media first, a power loss could leave a chunk marked as zeroed that
    // still holds old data.
    if (status.ok() && !zeroed.empty()) {
        // The zeros are on the media before the bitmap says so.
        status = DiskPackManager::GetInstance()->flushDisks(iot);
        if (status.ok()) {
            status = WriteChunkBits(lun, first, last, iot);
        }
    }
    if (status.failed()) {
        // Only the bits set by this call are cleared; others in the range belong to chunks zeroed
        // earlier. The chunks taken back are simply zeroed again by a later call.
        for (const UINT32 chunk : zeroed) {
            ClearChunkBit(lun, chunk);
        }
    }
    return status;
}

// The bitmap follows the LUN's list of maxCATZones four-byte entries. Whole sectors are written,
// so neighbouring bytes of the image go along. With the bitmap at 1536, bits 4000 to 4200 lie in
// bytes 2036 to 2061, which gives sectors 3 and 4.
StatusCode CATLookupTable::WriteChunkBits(UINT32 lun, UINT32 firstBit, UINT32 lastBit, IOTracker& iot)
{
    const UINT32 bitmapOffset = LunAreaOffset(lun) + maxCATZones * 4;
    const UINT32 firstSector = (bitmapOffset + firstBit / 8) / kSectorBytes;
    const UINT32 lastSector = (bitmapOffset + lastBit / 8) / kSectorBytes;
    return WriteCATZoneInfoData(catZoneInfoData + firstSector * kSectorBytes, lastSector - firstSector + 1, iot);
}

// Rebuilds the header in the image from the copy taken by SaveV5Header. Nothing is written to disk
// here; the caller has to do that afterwards.
StatusCode CATLookupTable::CopyHeaders()
{
    IXO_ASSERT("savedV5Header", savedV5Header != nullptr);
    // Keeps the null copy from being dereferenced should execution continue past the assertion.
    if (savedV5Header == nullptr) {
        return StatusCode::InternalError;
    }
    const auto& saved = *reinterpret_cast<const CATZoneInfoHeader*>(savedV5Header);
    CATZoneInfoHeader& header = Header();
    std::memset(&header, 0, kHeaderBytes);
    std::memcpy(header.signature, signature, kSignatureBytes);
    // The size is set to what this header layout defines, not copied, and SetHeaderCRC derives its
    // range from it.
    header.size = CATZoneInfoHeader::kDefinedBytes;
    header.version = saved.version;
    header.maxLuns = saved.maxLuns;
    header.nextIdentifier = saved.nextIdentifier;
    header.flags = saved.flags;
    header.chunksPerZone = saved.chunksPerZone;
    // The saved count was read from disk, so it is capped at MAX_LUNS to keep the copy within that
    // many entries.
    for (UINT32 lun = 0; lun < std::min(saved.maxLuns, MAX_LUNS); ++lun) {
        header.lunInfo[lun] = saved.lunInfo[lun];
        header.maxLbaHigh[lun] = saved.maxLbaHigh[lun];
        header.identifier[lun] = saved.identifier[lun];
        TRACE(CLTTraceAllInfo) << "For lun " << lun << " numberOfZones =" << header.lunInfo[lun].numberOfZones
                               << " nextidentifier=" << header.identifier[lun] << std::endl;
    }
    // Comes last because the CRC covers the fields filled in above.
    SetHeaderCRC();
    return StatusCode::Success;
}
