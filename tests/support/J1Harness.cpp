/*
 * Issues numbered host writes into the journal, logs each one acknowledged, and later checks that
 * the LUNs hold what the log says. Every data sector carries its write's serial, LUN and LBA, so a
 * sector read back names the write it came from. On the way in, Transport builds a store and a
 * replay tag, logs the write and, depending on its fate, writes it back. On the way out, the log
 * is replayed in I/O order to work out each sector's serial, which is compared with what reads
 * through the CAT return. Serial 0 stands for zeros throughout, so no write may use it.
 */
#include "tests/support/J1Harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "ixo/cat/CATManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "tests/support/J1HarnessKernel.h"

namespace j1harness {

namespace {

// A read the size of the largest host transfer the harness makes.
constexpr UINT32 kReadChunkSectors = 1024;

// The sizes of each pool's one- and two-buffer writes, in sectors: 4 KiB
// and 16 KiB take one trans buffer, 20 KiB and 32 KiB two; 36 KiB and
// 256 KiB one bulk buffer, 260 KiB and 512 KiB two.
constexpr UINT32 kTransSizes[] = {8, 32, 40, 64};
constexpr UINT32 kAllSizes[] = {8, 32, 40, 64, 72, 512, 520, 1024};

UINT32 bytesOf(const HostWrite& write) { return write.sectors * kSector; }

// Executed adds no flag: that fate is carried out after the acknowledgement, by the write-back in
// Transport::take.
UINT32 requestFlags(const HostWrite& write)
{
    UINT32 flags = ClientRequest::WRITER;
    if (write.unmap) {
        flags |= ClientRequest::UNMAP;
    }
    if (write.fate == Fate::Testing) {
        flags |= ClientRequest::ATS;
    }
    return flags;
}

// The write-back of a journalled write, as a write worker leaves it: the
// data through the CAT, then the replay tag EXECUTED.
void writeBack(ClientRequest& request, J1ReplayTag& tag)
{
    const StatusCode written = CATManager::GetInstance()->LockAndWriteData(request);
    EXPECT_EQ(written.value, StatusCode::Success) << "LUN " << request.lun << " LBA " << request.lba;
    tag.setTagState(J1ReplayTag::EXECUTED);
}

// Where a read's sector differs from what it must hold, said by the
// sector's own words.
std::string described(const UINT8* sector)
{
    // The first two words as fillSector lays them out: serial in the upper half of the first, LUN
    // in the lower, then the LBA. A sector of zeros is described as serial 0, LUN 0, LBA 0.
    UINT64 words[2];
    std::memcpy(words, sector, sizeof words);
    return "serial " + std::to_string(words[0] >> 32) + " LUN " + std::to_string(words[0] & 0xFFFFFFFF) + " LBA " +
           std::to_string(words[1]);
}

} // namespace

WriteLog::~WriteLog()
{
    if (mFd >= 0) {
        close(mFd);
    }
}

// The file is opened once, by the first append, and a failed open is not tried again. Each record
// goes out in a single unbuffered write in append mode, so it is with the kernel when this returns
// and outlives a killed process, and records of an earlier run are kept.
void WriteLog::append(const AckedWrite& write) const
{
    std::call_once(mOpening, [this] { mFd = open(mPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); });
    ASSERT_GE(mFd, 0) << mPath << ": " << strerror(errno);
    EXPECT_EQ(::write(mFd, &write, sizeof write), ssize_t(sizeof write)) << mPath;
}

std::vector<AckedWrite> WriteLog::read() const
{
    std::vector<AckedWrite> writes;
    const int fd = open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return writes; // nothing acknowledged
    }
    AckedWrite write{};
    // A partial record at the end stops the loop and is dropped. Records are raw AckedWrite
    // structs, so writer and reader must be built with the same layout.
    while (::read(fd, &write, sizeof write) == ssize_t(sizeof write)) {
        writes.push_back(write);
    }
    close(fd);
    return writes;
}

// Serial 5 on LUN 1 makes the first word 0x0000000500000001, and the second is the LBA. The rest
// mix serial, LBA and word index, so a sector pieced together from two writes matches neither.
// heldSerial rebuilds sectors with this function and described reads its first two words, so the
// layout must change in all of them together.
void fillSector(UINT8* sector, UINT32 serial, UINT32 lun, UINT64 lba)
{
    UINT64 words[kSector / sizeof(UINT64)];
    words[0] = (UINT64(serial) << 32) | lun;
    words[1] = lba;
    const UINT64 mixed = (UINT64(serial) * 0x9E3779B97F4A7C15ull) ^ (lba * 0xC2B2AE3D27D4EB4Full);
    for (size_t i = 2; i < std::size(words); ++i) {
        words[i] = mixed ^ i;
    }
    std::memcpy(sector, words, kSector);
}

std::vector<UINT8> sectorData(UINT32 serial, UINT32 lun, UINT64 lba)
{
    std::vector<UINT8> bytes(kSector);
    fillSector(bytes.data(), serial, lun, lba);
    return bytes;
}

namespace {

// An unmap has no data, so its store records only a length and takes no buffer. Null means that no
// buffer was to be had.
DataStore* storeFor(WJMemoryPool& pool, const HostWrite& write, UINT32 serial)
{
    if (write.unmap) {
        return pool.CreateTrimStore(bytesOf(write), DataStore::Unmap);
    }
    UINT8* buffer = allocateBuffer(bytesOf(write));
    if (buffer == nullptr) {
        return nullptr;
    }
    // Filled in place: a transport's copy-in, not a vector per sector.
    for (UINT32 s = 0; s < write.sectors; ++s) {
        // Each sector gets its own LBA, so one that lands in the wrong place is noticed.
        fillSector(buffer + s * kSector, serial, write.lun, write.lba + s);
    }
    return pool.CreateStore(buffer, bytesOf(write), DataStore::Normal);
}

} // namespace

// Fills in the request completely before asking for the tag, since the tag is allocated from the
// request. Null if either the store or the tag could not be had.
J1ReplayTag* takeIntoJournal(WJMemoryPool& pool, const HostWrite& write, UINT32 serial, ClientRequest& request)
{
    DataStore* store = storeFor(pool, write, serial);
    if (store == nullptr) {
        ADD_FAILURE() << "write " << serial << ": no store for " << write.sectors << " sectors";
        return nullptr;
    }
    request.lun = write.lun;
    request.lba = write.lba;
    request.length = write.sectors;
    request.flags = requestFlags(write);
    request.writeStore = store;
    request.replayTag = J1Replay::GetInstance()->allocateTag(request);
    return request.replayTag;
}

std::optional<AckedWrite> Transport::take(const HostWrite& write)
{
    // The serial is used up even if the write then fails, so the log may have gaps in its serials.
    const UINT32 serial = ++mSerial;
    ClientRequest request(IOTracker::WRITE);
    J1ReplayTag* tag = takeIntoJournal(mPool, write, serial, request);
    if (tag == nullptr) {
        return std::nullopt;
    }
    request.flags |= ClientRequest::RESP; // the host has its answer
    const AckedWrite acked = ackedWrite(write, serial, *tag);
    // Logged before the write-back, so a process that dies during the write-back has already
    // recorded the write as acknowledged.
    mLog.append(acked);
    if (write.fate == Fate::Executed) {
        writeBack(request, *tag); // the cache takes the request's reference
    } else {
        request.writeStore->DecRef(); // the tag's reference holds the buffers
    }
    return acked;
}

AckedWrite ackedWrite(const HostWrite& write, UINT32 serial, const J1ReplayTag& tag)
{
    return {
        serial,          write.lun, write.lba, write.sectors, write.unmap ? 1u : 0u, static_cast<UINT32>(write.fate),
        tag.getIoOrder()};
}

// Unmaps never wait here, as storeFor allocates no buffer for them.
bool Transport::wouldWait(const HostWrite& write) { return !write.unmap && allocationWouldWait(bytesOf(write)); }

UINT32 tagsToReplay()
{
    const J1Replay& cache = *J1Replay::GetInstance();
    UINT32 count = 0;
    for (UINT32 i = 0; i < cache.validNumTags(); ++i) {
        const J1ReplayTag& tag = *cache.tagAt(i);
        if (tag.holdsJournalledWrite()) {
            ++count;
        }
    }
    return count;
}

// The result is also the index of the first write not taken: if the fourth would wait, three were
// taken and writes[3] is next. A write that fails to get its store or tag stops the run too.
size_t Transport::takeUntilWait(const std::vector<HostWrite>& writes)
{
    size_t taken = 0;
    while (taken < writes.size() && !wouldWait(writes[taken]) && take(writes[taken])) {
        ++taken;
    }
    return taken;
}

// The fixed seed makes the same arguments give the same writes on every run, so a failure can be
// repeated. The window must be at least as long as the largest size in use, 1024 sectors or 64
// with `transOnly`; otherwise the unsigned subtraction for the LBA wraps.
std::vector<HostWrite> workload(UINT32 count, UINT64 windowSectors, bool transOnly)
{
    std::mt19937 random(0x4A31);
    std::vector<HostWrite> writes;
    for (UINT32 i = 0; i < count; ++i) {
        HostWrite write;
        write.lun = i % 2;
        write.sectors =
            transOnly ? kTransSizes[random() % std::size(kTransSizes)] : kAllSizes[random() % std::size(kAllSizes)];
        // Starts on a cluster boundary; the + 1 admits the last start at which the write still
        // fits in the window.
        write.lba = (random() % ((windowSectors - write.sectors) / kClusterSectors + 1)) * kClusterSectors;
        write.unmap = i % 7 == 3;
        // Executed is decided first: write 4 meets both conditions and is Executed, write 9 is
        // Testing. Write 24 would be Testing but is an unmap, so it keeps the default fate.
        if (i % 3 == 1) {
            write.fate = Fate::Executed;
        } else if (i % 5 == 4 && !write.unmap) {
            write.fate = Fate::Testing;
        }
        writes.push_back(write);
    }
    return writes;
}

// Later writes overwrite earlier ones: write 1 on sectors 0 to 7 and then write 2 on 4 to 11 leave
// serial 1 on 0 to 3 and 2 on 4 to 11. Unmapped and never written sectors are 0. Testing writes
// are left out, as their data is not expected on the LUN.
std::vector<UINT32> expectedSerials(const std::vector<AckedWrite>& acked, UINT32 lun, UINT64 windowSectors)
{
    std::vector<AckedWrite> inOrder = acked;
    // The log's order need not be the I/O order, so the writes are sorted by it, with ioOrderOlder
    // and not a plain comparison of the numbers.
    std::stable_sort(inOrder.begin(), inOrder.end(),
                     [](const AckedWrite& a, const AckedWrite& b) { return ioOrderOlder(a.order, b.order); });
    std::vector<UINT32> serials(windowSectors, 0);
    for (const AckedWrite& write : inOrder) {
        if (write.lun != lun || static_cast<Fate>(write.fate) == Fate::Testing) {
            continue;
        }
        // Clips a write that runs past the window; one that starts beyond it gives an empty loop.
        const UINT64 end = std::min<UINT64>(write.lba + write.sectors, windowSectors);
        for (UINT64 s = write.lba; s < end; ++s) {
            serials[s] = write.unmap != 0 ? 0 : write.serial;
        }
    }
    return serials;
}

std::vector<UINT8> readThroughCat(UINT32 lun, UINT64 lba, UINT32 sectors)
{
    ClientRequest request(IOTracker::READ);
    request.lun = lun;
    request.lba = lba;
    request.length = sectors;
    request.flags = ClientRequest::READER;
    request.iot.mFlags |= IOTracker::kHostRead;
    const StatusCode read = CATManager::GetInstance()->LockAndReadData(request);
    EXPECT_EQ(read.value, StatusCode::Success) << "LUN " << lun << " LBA " << lba;
    // Checked whatever the read's status, so a range that a failed read left in the request is
    // released too.
    if (request.pCto != nullptr) {
        SystemManager::GetInstance()->pHostLbaCacheTracker->UnlockRange(request.pCto, false);
    }
    // A failed read gives an empty vector, which callers recognise by its size.
    std::vector<UINT8> bytes(read.ok() ? request.readWindow.GetLength() : 0);
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    if (!bytes.empty()) {
        EXPECT_EQ(request.readWindow.Read(buffer).value, StatusCode::Success);
    }
    return bytes;
}

// The serial in the first word is only a claim: the whole sector is rebuilt from it for this LUN
// and LBA and compared. A torn sector, or one that belongs to another place, gives kNotAWrite, as
// does a sector that is not zeros but claims serial 0.
UINT32 heldSerial(const UINT8* sector, UINT32 lun, UINT64 lba)
{
    static const std::vector<UINT8> zeros(kSector, 0);
    if (std::memcmp(sector, zeros.data(), kSector) == 0) {
        return 0;
    }
    UINT64 first = 0;
    std::memcpy(&first, sector, sizeof first);
    const auto serial = static_cast<UINT32>(first >> 32);
    const bool whole = serial != 0 && std::memcmp(sector, sectorData(serial, lun, lba).data(), kSector) == 0;
    return whole ? serial : kNotAWrite;
}

// `allowedFor` must return an entry for every sector of the window, since they are indexed
// unchecked; an entry lists each serial the sector may hold. A window of 2500 sectors is read as
// 1024, 1024 and 452.
size_t expectLuns(const std::vector<UINT32>& luns, UINT64 windowSectors, const AllowedFor& allowedFor)
{
    constexpr size_t kReported = 8;
    size_t wrong = 0;
    for (const UINT32 lun : luns) {
        const std::vector<std::vector<UINT32>> allowed = allowedFor(lun);
        for (UINT64 lba = 0; lba < windowSectors; lba += kReadChunkSectors) {
            const auto sectors = static_cast<UINT32>(std::min<UINT64>(kReadChunkSectors, windowSectors - lba));
            const std::vector<UINT8> bytes = readThroughCat(lun, lba, sectors);
            if (bytes.size() != size_t(sectors) * kSector) {
                // Counts the whole chunk as wrong and ends the check, leaving out the remaining
                // LUNs.
                return wrong + sectors; // the read failed, reported above
            }
            for (UINT32 s = 0; s < sectors; ++s) {
                const std::vector<UINT32>& may = allowed[lba + s];
                const UINT8* sector = bytes.data() + s * kSector;
                if (std::find(may.begin(), may.end(), heldSerial(sector, lun, lba + s)) != may.end()) {
                    continue;
                }
                // Every wrong sector is counted, but only the first eight are described, to keep
                // the output readable when a whole LUN is off.
                if (++wrong <= kReported) {
                    std::string wanted;
                    for (const UINT32 serial : may) {
                        wanted += serial == 0 ? " zeros" : " write " + std::to_string(serial);
                    }
                    ADD_FAILURE() << "LUN " << lun << " LBA " << lba + s << " should hold" << wanted << ", holds "
                                  << described(sector);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << "sectors that do not read as acknowledged";
    return wrong;
}

// The strict form of expectLuns: each sector has exactly one allowed serial, that of the last
// acknowledged write to cover it, or 0 for zeros.
size_t expectLunsAsAcknowledged(const std::vector<AckedWrite>& acked, const std::vector<UINT32>& luns,
                                UINT64 windowSectors)
{
    return expectLuns(luns, windowSectors, [&](UINT32 lun) {
        std::vector<std::vector<UINT32>> allowed;
        for (const UINT32 serial : expectedSerials(acked, lun, windowSectors)) {
            allowed.push_back({serial});
        }
        return allowed;
    });
}

} // namespace j1harness
