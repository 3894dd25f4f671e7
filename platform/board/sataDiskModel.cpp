#include "platform/board/sataDiskModel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/board/sataSmartData.h"
#include "platform/vx/taskLib.h"

namespace vx {
namespace {

constexpr UINT64 kLba28Mask = 0x0FFFFFFF;
constexpr UINT32 kBlockBytes = 512; // SMART, logs, range entries and microcode go in 512-byte blocks
constexpr UINT8 kDsmTrim = 0x01;
constexpr int kTrimEntryBytes = 8;

// SET FEATURES sub-commands.
constexpr UINT8 kFeatureWriteCacheOn = 0x02;
constexpr UINT8 kFeatureTransferMode = 0x03;
constexpr UINT8 kFeatureApmOn = 0x05;
constexpr UINT8 kFeatureLookAheadOff = 0x55;
constexpr UINT8 kFeatureWriteCacheOff = 0x82;
constexpr UINT8 kFeatureApmOff = 0x85;
constexpr UINT8 kFeatureLookAheadOn = 0xAA;

// SMART features.
constexpr UINT8 kSmartReadData = 0xD0;
constexpr UINT8 kSmartReadThresholds = 0xD1;
constexpr UINT8 kSmartAutosave = 0xD2;
constexpr UINT8 kSmartSaveAttributes = 0xD3;
constexpr UINT8 kSmartOfflineImmediate = 0xD4;
constexpr UINT8 kSmartReadLog = 0xD5;
constexpr UINT8 kSmartEnable = 0xD8;
constexpr UINT8 kSmartDisable = 0xD9;
constexpr UINT8 kSmartReturnStatus = 0xDA;

constexpr UINT8 kMicrocodeWithOffsets = 3;
constexpr UINT8 kMicrocodeActivate = 7;

// The write-back's deepest call is a pwritev; the host's default of 8 MiB
// per thread would take a large part of a 32-bit address space.
constexpr size_t kWriteBackStackBytes = 64 * 1024;
// The most one call writes to the image. A host kernel that does not
// preempt a thread inside a system call would otherwise keep a processor
// for the whole of a write-back of many megabytes, and the unit's tasks
// bound to it (a disk's request and completion threads) would wait that
// long.
constexpr size_t kWriteCallBytesMax = 256 * 1024;

SataResult ok() { return {kAtaStatusOk, 0, 0, 0, 0, 0, false}; }
SataResult lost() { return {0, 0, 0, 0, 0, 0, true}; }
SataResult moved(UINT32 bytes)
{
    SataResult r = ok();
    r.bytes = bytes;
    return r;
}
SataResult failed(UINT8 error, UINT64 lba = 0) { return {kAtaStatusDrdy | kAtaStatusErr, error, 0, lba, 0, 0, false}; }
SataResult aborted() { return failed(kAtaErrorAbrt); }

UINT64 bufferBytes(const SataCommand& c)
{
    UINT64 total = 0;
    for (UINT32 i = 0; i < c.bufferCount; ++i) {
        total += c.buffers[i].bytes;
    }
    return total;
}

// Calls copy(buffer, done, n) for the `bytes` of the command's data from
// byte `at` of it, buffer by buffer: `done` bytes came before.
template <typename Copy>
void eachPiece(const SataCommand& c, size_t at, size_t bytes, Copy copy)
{
    size_t done = 0;
    for (UINT32 i = 0; i < c.bufferCount && done < bytes; ++i) {
        const size_t length = c.buffers[i].bytes;
        if (at >= length) {
            at -= length;
            continue;
        }
        const size_t n = std::min(length - at, bytes - done);
        copy(static_cast<UINT8*>(c.buffers[i].data) + at, done, n);
        done += n;
        at = 0;
    }
}

// Copies `bytes` of the command's data, from byte `at` of it, to `to`.
void gather(const SataCommand& c, size_t at, UINT8* to, size_t bytes)
{
    eachPiece(c, at, bytes, [to](const UINT8* buffer, size_t done, size_t n) { memcpy(to + done, buffer, n); });
}

// Copies `bytes` to the command's buffers, from byte `at` of its data.
void scatter(const SataCommand& c, size_t at, const UINT8* from, size_t bytes)
{
    eachPiece(c, at, bytes, [from](UINT8* buffer, size_t done, size_t n) { memcpy(buffer, from + done, n); });
}

// The command's data in one piece: its only buffer when that is big
// enough, else gathered into `bounce`.
const UINT8* gathered(const SataCommand& c, UINT32 bytes, std::vector<UINT8>& bounce)
{
    if (c.bufferCount == 1 && c.buffers[0].bytes >= bytes) {
        return static_cast<const UINT8*>(c.buffers[0].data);
    }
    bounce.resize(bytes);
    gather(c, 0, bounce.data(), bytes);
    return bounce.data();
}

// The first `bytes` of the command's buffers as the host's I/O vector, so
// that the image is read into them and written from them directly.
void ioVectorOf(const SataCommand& c, size_t bytes, std::vector<iovec>& vector)
{
    vector.clear();
    for (UINT32 i = 0; i < c.bufferCount && bytes != 0; ++i) {
        const size_t n = std::min<size_t>(c.buffers[i].bytes, bytes);
        vector.push_back({c.buffers[i].data, n});
        bytes -= n;
    }
}

// Drops the first `done` bytes of the vector from `*first` on.
void consume(std::vector<iovec>& vector, size_t* first, size_t done)
{
    while (done != 0) {
        iovec& piece = vector[*first];
        const size_t n = std::min(piece.iov_len, done);
        piece.iov_base = static_cast<UINT8*>(piece.iov_base) + n;
        piece.iov_len -= n;
        done -= n;
        if (piece.iov_len == 0) {
            ++*first;
        }
    }
}

SataResult dataIn(const SataCommand& c, const UINT8* data, UINT32 bytes)
{
    if (bufferBytes(c) < bytes) {
        return aborted();
    }
    scatter(c, 0, data, bytes);
    return moved(bytes);
}

UINT64 imageBytes(int fd, bool* blockDevice)
{
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return 0;
    }
    *blockDevice = S_ISBLK(info.st_mode);
    UINT64 size = UINT64(info.st_size);
    if (*blockDevice && ioctl(fd, BLKGETSIZE64, &size) != 0) {
        return 0;
    }
    return size;
}

} // namespace

SataDiskModel::~SataDiskModel()
{
    Lock lock(mMutex);
    (void)awaitWriteBack(lock); // gone or not, the image closes
    closeImage();
    mStopping = true;
    mWriteBackDue.notify_all();
    lock.unlock();
    if (mWriteBackThreadStarted) {
        pthread_join(mWriteBackThread, nullptr);
    }
}

bool SataDiskModel::open(const std::string& imagePath, std::string* message)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFd >= 0) {
        return true;
    }
    int fd = ::open(imagePath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *message = imagePath + ": " + strerror(errno);
        return false;
    }
    bool blockDevice = false;
    UINT64 size = imageBytes(fd, &blockDevice);
    std::string metaPath = sataDiskMetaPath(imagePath);
    char error[kSataMetaMessageMax] = {};
    SataDiskIdentity identity;
    if (sataDiskMetaCreate(imagePath, "rotating", size) != OK ||
        sataDiskIdentityLoad(metaPath, &identity, error, sizeof error) != OK) {
        *message = metaPath + ": " + (error[0] != '\0' ? error : strerror(errno));
        ::close(fd);
        return false;
    }
    if (identity.capacity == 0) {
        identity.capacity = size / identity.sectorSize;
    }
    mFd = fd;
    mBlockDevice = blockDevice;
    mImagePath = imagePath;
    mIdentity = identity;
    mSettings = SataDriveSettings{};
    mPower = Power::Active;
    mCache = SataWriteCache(identity.sectorSize, identity.cacheBytes);
    mDraining = false;
    mWriteBackFailed = false;
    return true;
}

bool SataDiskModel::isOpen() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFd >= 0;
}

void SataDiskModel::closeImage()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
    mFd = -1;
    mImagePath.clear();
}

// A write-back under way ends first: its runs are on their way to the
// medium, and the image must not be written after it closed.
void SataDiskModel::powerCut(const SataDiskFaults& faults)
{
    Lock lock(mMutex);
    (void)awaitWriteBack(lock); // a drive gone already has nothing cached
    mCache.powerCut(faults.powerCutSeed, faults.powerCutKeepPercent,
                    [this](UINT64 lba, const UINT8* data, UINT32 count) { return writeImage(lba, data, count); });
    closeImage();
}

SataDiskIdentity SataDiskModel::identity() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mIdentity;
}

UINT64 SataDiskModel::cachedBytes() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCache.bytes();
}

SataResult SataDiskModel::execute(const SataCommand& command, const SataDiskFaults& faults)
{
    Lock lock(mMutex);
    if (mFd < 0) {
        return lost();
    }
    // Asleep, the drive answers nothing but a reset (a new power-up).
    if (mPower == Power::Sleep) {
        return aborted();
    }
    return dispatch(lock, command, faults);
}

SataResult SataDiskModel::dispatch(Lock& lock, const SataCommand& c, const SataDiskFaults& faults)
{
    const SataTaskFile& t = c.taskFile;
    bool lba48 = mIdentity.lba48;
    switch (t.command) {
    case kAtaReadDma:
        return readSectors(c, t.lba & kLba28Mask, t.count & 0xFF ? t.count & 0xFF : 256, faults);
    case kAtaWriteDma:
        return writeSectors(lock, c, t.lba & kLba28Mask, t.count & 0xFF ? t.count & 0xFF : 256, false);
    case kAtaReadDmaExt:
        return lba48 ? readSectors(c, t.lba, t.count != 0 ? t.count : 65536, faults) : aborted();
    case kAtaWriteDmaExt:
        return lba48 ? writeSectors(lock, c, t.lba, t.count != 0 ? t.count : 65536, false) : aborted();
    case kAtaReadFpdmaQueued:
        return mIdentity.ncq ? readSectors(c, t.lba, t.features != 0 ? t.features : 65536, faults) : aborted();
    case kAtaWriteFpdmaQueued:
        return mIdentity.ncq
                   ? writeSectors(lock, c, t.lba, t.features != 0 ? t.features : 65536, (t.device & kAtaDeviceFua) != 0)
                   : aborted();
    case kAtaFlushCache:
        return flush(lock);
    case kAtaFlushCacheExt:
        return lba48 ? flush(lock) : aborted();
    case kAtaIdentifyDevice:
        return identify(c);
    case kAtaSetFeatures:
        return setFeatures(lock, t);
    case kAtaSmart:
        return smart(c);
    case kAtaReadLogExt:
    case kAtaReadLogDmaExt:
        return lba48 ? readLog(c) : aborted();
    case kAtaDataSetManagement:
        return dataSetManagement(lock, c);
    case kAtaDownloadMicrocode:
    case kAtaDownloadMicrocodeDma:
        return downloadMicrocode(c);
    case kAtaStandbyImmediate:
    case kAtaIdleImmediate:
    case kAtaCheckPowerMode:
    case kAtaSleep:
        return powerMode(lock, t);
    case kAtaSetMultipleMode:
        return setMultiple(t);
    case kAtaExecuteDeviceDiagnostic:
        return {kAtaStatusOk, 0x01, 1, 0, 0, 0, false}; // diagnostic passed
    default:
        return aborted();
    }
}

bool SataDiskModel::rangeValid(UINT64 lba, UINT64 count) const
{
    return lba <= mIdentity.capacity && count <= mIdentity.capacity - lba;
}

// Reads into the vector, which it consumes.
bool SataDiskModel::readImage(UINT64 lba, std::vector<iovec>& vector)
{
    off_t offset = off_t(lba * mIdentity.sectorSize);
    size_t first = 0;
    while (first < vector.size()) {
        const int pieces = int(std::min<size_t>(vector.size() - first, IOV_MAX));
        ssize_t n = preadv(mFd, &vector[first], pieces, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) { // past the end of a sparse image: never written
            for (; first < vector.size(); ++first) {
                memset(vector[first].iov_base, 0, vector[first].iov_len);
            }
            break;
        }
        consume(vector, &first, size_t(n));
        offset += n;
    }
    return true;
}

// Writes the vector, which it consumes.
bool SataDiskModel::writeImage(UINT64 lba, std::vector<iovec>& vector)
{
    off_t offset = off_t(lba * mIdentity.sectorSize);
    size_t first = 0;
    while (first < vector.size()) {
        size_t end = first;
        size_t bytes = 0;
        while (end < vector.size() && end - first < IOV_MAX && bytes < kWriteCallBytesMax) {
            bytes += vector[end++].iov_len;
        }
        // The last piece cut short for this call, and whole again after it.
        const size_t over = bytes > kWriteCallBytesMax ? bytes - kWriteCallBytesMax : 0;
        vector[end - 1].iov_len -= over;
        ssize_t n = pwritev(mFd, &vector[first], int(end - first), offset);
        vector[end - 1].iov_len += over;
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        consume(vector, &first, size_t(n));
        offset += n;
    }
    return true;
}

bool SataDiskModel::writeImage(UINT64 lba, const UINT8* data, UINT32 count)
{
    mVector.assign(1, {const_cast<UINT8*>(data), size_t(count) * mIdentity.sectorSize}); // pwritev only reads it
    return writeImage(lba, mVector);
}

SataResult SataDiskModel::failedUnlessGone(const SataResult& failure) const { return mFd >= 0 ? failure : lost(); }

bool SataDiskModel::awaitWriteBack(Lock& lock)
{
    mWriteBackSettled.wait(lock, [this] { return !mWritingBack; });
    return mFd >= 0;
}

bool SataDiskModel::awaitWriteBackOf(Lock& lock, UINT64 lba, UINT64 count)
{
    mWriteBackSettled.wait(lock, [&] { return !mWritingBack || !mCache.handedOutOverlaps(lba, count); });
    return mFd >= 0;
}

// One write-back at a time, and the image stays open meanwhile: whoever
// closes it waits for this to settle. Only the handed-out extents are
// touched without the lock.
bool SataDiskModel::writeBackNow(Lock& lock)
{
    mCache.handOut();
    mWritingBack = true;
    lock.unlock();
    const bool written =
        mCache.writeHandedOut([this](UINT64 lba, std::vector<iovec>& pieces) { return writeImage(lba, pieces); });
    lock.lock();
    mCache.settle();
    mWritingBack = false;
    mWriteBackSettled.notify_all();
    return written;
}

// Everything cached onto the image. No write lands meanwhile: the bay runs
// one command at a time, and this is one.
bool SataDiskModel::writeBackAll(Lock& lock)
{
    if (!awaitWriteBack(lock)) {
        return false;
    }
    bool written = true;
    while (written && mCache.bytes() != 0) {
        written = writeBackNow(lock);
    }
    return written;
}

// A full cache takes the write-back under way, and writes back itself what
// that left; false when the drive went or a run failed to write.
bool SataDiskModel::makeRoom(Lock& lock)
{
    if (!awaitWriteBack(lock)) {
        return false;
    }
    bool written = true;
    while (written && mCache.full()) {
        written = writeBackNow(lock);
    }
    return written;
}

// Once past its high mark the cache is written back until it is empty,
// what lands meanwhile included. What a write-back failed to write stays
// handed out and goes first in the next; after a failure of its own the
// thread tries again once the next write lands, so that an image that
// keeps failing (a host out of room) does not keep it busy.
bool SataDiskModel::writeBackDue() const
{
    return mFd >= 0 && !mWritingBack && !mWriteBackFailed &&
           (mCache.handedOut() || mCache.pastHighMark() || (mDraining && mCache.bytes() != 0));
}

void SataDiskModel::wakeWriteBack()
{
    mWriteBackFailed = false;
    if (!writeBackDue()) {
        return;
    }
    if (!mWriteBackThreadStarted) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kWriteBackStackBytes);
        mWriteBackThreadStarted = pthread_create(&mWriteBackThread, &attributes, &runWriteBackThread, this) == 0;
        pthread_attr_destroy(&attributes);
    }
    // Without its thread the cache is written back when it fills.
    mWriteBackDue.notify_one();
}

void* SataDiskModel::runWriteBackThread(void* model)
{
    static_cast<SataDiskModel*>(model)->runWriteBacks();
    return nullptr;
}

void SataDiskModel::runWriteBacks()
{
    // A disk writes its cache back with its own processor, not the board's:
    // the board's tasks keep their cores while it runs.
    vxBindOffBoard();
    Lock lock(mMutex);
    for (;;) {
        mWriteBackDue.wait(lock, [this] { return mStopping || writeBackDue(); });
        if (mStopping) {
            return;
        }
        mDraining = true;
        mWriteBackFailed = !writeBackNow(lock);
        mDraining = mCache.bytes() != 0;
    }
}

SataResult SataDiskModel::readSectors(const SataCommand& c, UINT64 lba, UINT32 count, const SataDiskFaults& faults)
{
    UINT32 bytes = count * mIdentity.sectorSize;
    if (!rangeValid(lba, count)) {
        return failed(kAtaErrorIdnf | kAtaErrorAbrt, lba);
    }
    if (bufferBytes(c) < bytes) {
        return aborted();
    }
    mPower = Power::Active;
    UINT64 firstBad = 0;
    if (faults.mediaErrorIn(lba, count, &firstBad)) {
        return failed(kAtaErrorUnc, firstBad);
    }
    ioVectorOf(c, bytes, mVector);
    if (!readImage(lba, mVector)) {
        return failed(kAtaErrorUnc, lba);
    }
    mCache.forEachIn(lba, count, [&](UINT64 first, const UINT8* data, UINT32 sectors) {
        scatter(c, size_t(first - lba) * mIdentity.sectorSize, data, size_t(sectors) * mIdentity.sectorSize);
    });
    return moved(bytes);
}

// A write with forced unit access goes to the medium whatever the cache.
SataResult SataDiskModel::writeSectors(Lock& lock, const SataCommand& c, UINT64 lba, UINT32 count, bool forceUnitAccess)
{
    UINT32 bytes = count * mIdentity.sectorSize;
    if (!rangeValid(lba, count)) {
        return failed(kAtaErrorIdnf | kAtaErrorAbrt, lba);
    }
    if (bufferBytes(c) < bytes) {
        return aborted();
    }
    mPower = Power::Active;
    if (mSettings.writeCache && !forceUnitAccess) {
        mCache.put(lba, count, [&c](size_t at, UINT8* to, size_t n) { gather(c, at, to, n); });
        wakeWriteBack();
        // A full cache makes room by writing back, flush or no flush.
        if (!mCache.full() || makeRoom(lock)) {
            return moved(bytes);
        }
        return failedUnlessGone(failed(kAtaErrorAbrt, lba));
    }
    // Older bytes of the range being written back would land over these.
    if (!awaitWriteBackOf(lock, lba, count)) {
        return lost();
    }
    mCache.discard(lba, count);
    ioVectorOf(c, bytes, mVector);
    return writeImage(lba, mVector) ? moved(bytes) : failed(kAtaErrorAbrt, lba);
}

SataResult SataDiskModel::flush(Lock& lock)
{
    switch (mIdentity.flush) {
    case SataFlushKind::None:
        return aborted();
    case SataFlushKind::Lying:
        return ok();
    default:
        return writeBackAll(lock) ? ok() : failedUnlessGone(aborted());
    }
}

SataResult SataDiskModel::identify(const SataCommand& c)
{
    UINT16 words[kSataIdentifyWords];
    sataIdentifyBuild(mIdentity, mSettings, words);
    return dataIn(c, reinterpret_cast<const UINT8*>(words), kSataIdentifyBytes);
}

SataResult SataDiskModel::setFeatures(Lock& lock, const SataTaskFile& t)
{
    switch (UINT8(t.features)) {
    case kFeatureWriteCacheOn:
        mSettings.writeCache = true;
        return ok();
    case kFeatureWriteCacheOff:
        // The drive writes its cache back before it turns it off.
        mSettings.writeCache = false;
        if (mIdentity.flush != SataFlushKind::Working || writeBackAll(lock)) {
            return ok();
        }
        return failedUnlessGone(aborted());
    case kFeatureLookAheadOn:
        mSettings.lookAhead = true;
        return ok();
    case kFeatureLookAheadOff:
        mSettings.lookAhead = false;
        return ok();
    case kFeatureTransferMode:
        return ok();
    case kFeatureApmOn:
        if (!mIdentity.apm || UINT8(t.count) == 0 || UINT8(t.count) == 0xFF) {
            return aborted();
        }
        mSettings.apmEnabled = true;
        mSettings.apmLevel = UINT8(t.count);
        return ok();
    case kFeatureApmOff:
        if (!mIdentity.apm) {
            return aborted();
        }
        mSettings.apmEnabled = false;
        return ok();
    default:
        return aborted();
    }
}

SataResult SataDiskModel::smart(const SataCommand& c)
{
    const SataTaskFile& t = c.taskFile;
    UINT8 feature = UINT8(t.features);
    if (!mIdentity.smart || ((t.lba >> 8) & 0xFFFF) != kAtaSmartSignature) {
        return aborted();
    }
    if (!mSettings.smartEnabled && feature != kSmartEnable) {
        return aborted();
    }
    UINT8 page[kSataSmartPageBytes];
    switch (feature) {
    case kSmartReadData:
        sataSmartDataBuild(mIdentity, page);
        return dataIn(c, page, sizeof page);
    case kSmartReadThresholds:
        sataSmartThresholdsBuild(mIdentity, page);
        return dataIn(c, page, sizeof page);
    case kSmartReadLog:
        if ((t.lba & 0xFF) == 0) {
            sataSmartLogDirectoryBuild(page);
        } else if ((t.lba & 0xFF) == 1) {
            memset(page, 0, sizeof page);
            page[0] = 1; // summary error log, version 1, no errors
        } else {
            return aborted();
        }
        return (t.count & 0xFF) == 1 ? dataIn(c, page, sizeof page) : aborted();
    case kSmartAutosave:
    case kSmartSaveAttributes:
    case kSmartOfflineImmediate:
        return ok();
    case kSmartEnable:
        mSettings.smartEnabled = true;
        return ok();
    case kSmartDisable:
        mSettings.smartEnabled = false;
        return ok();
    case kSmartReturnStatus: {
        SataResult r = ok();
        UINT32 signature = sataSmartThresholdExceeded(mIdentity) ? kAtaSmartFailing : kAtaSmartSignature;
        r.lba = UINT64(signature) << 8;
        return r;
    }
    default:
        return aborted();
    }
}

// The general-purpose log directory (log 0, one page) is the only log.
SataResult SataDiskModel::readLog(const SataCommand& c)
{
    const SataTaskFile& t = c.taskFile;
    UINT8 log = UINT8(t.lba);
    UINT16 page = UINT16(t.lba >> 8);
    if (log != 0 || page != 0 || t.count != 1) {
        return aborted();
    }
    UINT8 directory[kBlockBytes] = {};
    directory[0] = 1; // version
    return dataIn(c, directory, sizeof directory);
}

// False when the drive went while an older write-back of the range ended.
bool SataDiskModel::freeRange(Lock& lock, UINT64 lba, UINT64 count)
{
    if (!awaitWriteBackOf(lock, lba, count)) {
        return false;
    }
    mCache.discard(lba, count);
    off_t offset = off_t(lba * mIdentity.sectorSize);
    off_t length = off_t(count * mIdentity.sectorSize);
    if (fallocate(mFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0 || !mIdentity.trimZero) {
        return true;
    }
    // A block device cannot punch holes; a drive that reads zeros after a
    // trim writes them.
    std::vector<UINT8> zeros(mIdentity.sectorSize * 64, 0);
    for (UINT64 done = 0; done < count; done += 64) {
        UINT32 n = UINT32(std::min<UINT64>(64, count - done));
        (void)writeImage(lba + done, zeros.data(), n); // best effort, as the drive's own garbage collection
    }
    return true;
}

// TRIM: the count is the number of 512-byte blocks of 8-byte range entries
// (LBA in bits 0-47, length in bits 48-63; a length of 0 is unused), at
// most what IDENTIFY word 105 offers. Every range is checked before any is
// freed.
SataResult SataDiskModel::dataSetManagement(Lock& lock, const SataCommand& c)
{
    const SataTaskFile& t = c.taskFile;
    UINT32 blocks = t.count;
    if (!mIdentity.trim || (t.features & kDsmTrim) == 0 || blocks == 0 || blocks > mIdentity.maxTrimBlocks ||
        bufferBytes(c) < UINT64(blocks) * kBlockBytes) {
        return aborted();
    }
    const UINT8* table = gathered(c, blocks * kBlockBytes, mBounce);
    std::vector<SataLbaRange> ranges;
    for (UINT32 at = 0; at < blocks * kBlockBytes; at += kTrimEntryBytes) {
        UINT64 entry = 0;
        memcpy(&entry, table + at, sizeof entry); // little-endian, as the host
        UINT64 lba = entry & 0xFFFFFFFFFFFFull;
        UINT64 length = entry >> 48;
        if (length == 0) {
            continue;
        }
        if (!rangeValid(lba, length)) {
            return failed(kAtaErrorIdnf | kAtaErrorAbrt, lba);
        }
        ranges.push_back({lba, lba + length - 1});
    }
    for (const SataLbaRange& r : ranges) {
        if (!freeRange(lock, r.first, r.last - r.first + 1)) {
            return lost();
        }
    }
    return moved(blocks * kBlockBytes);
}

// The block count is split over the count register (bits 0-7) and LBA low
// (bits 8-15).
SataResult SataDiskModel::downloadMicrocode(const SataCommand& c)
{
    const SataTaskFile& t = c.taskFile;
    UINT8 mode = UINT8(t.features);
    UINT32 blocks = UINT32(t.count & 0xFF) | UINT32(t.lba & 0xFF) << 8;
    if (!mIdentity.microcode || (mode != kMicrocodeWithOffsets && mode != kMicrocodeActivate) || blocks == 0 ||
        bufferBytes(c) < UINT64(blocks) * kBlockBytes) {
        return aborted();
    }
    return moved(blocks * kBlockBytes);
}

void SataDiskModel::deviceReset()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPower == Power::Sleep) {
        mPower = Power::Standby;
    }
}

SataResult SataDiskModel::powerMode(Lock& lock, const SataTaskFile& t)
{
    SataResult r = ok();
    switch (t.command) {
    case kAtaStandbyImmediate:
    case kAtaSleep:
        // A drive spinning down writes its cache back first.
        if (mIdentity.flush == SataFlushKind::Working && !writeBackAll(lock)) {
            return failedUnlessGone(aborted());
        }
        mPower = t.command == kAtaSleep ? Power::Sleep : Power::Standby;
        return r;
    case kAtaIdleImmediate:
        mPower = Power::Idle;
        return r;
    default:
        r.count = mPower == Power::Standby ? kAtaPowerStandby : mPower == Power::Idle ? kAtaPowerIdle : kAtaPowerActive;
        return r;
    }
}

SataResult SataDiskModel::setMultiple(const SataTaskFile& t)
{
    UINT16 sectors = t.count & 0xFF;
    if (sectors > kSataMaxMultipleSectors || (sectors & (sectors - 1)) != 0) {
        return aborted();
    }
    mSettings.multipleSectors = sectors;
    return ok();
}

} // namespace vx
