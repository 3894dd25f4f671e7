// One simulated SATA disk: its image (a sparse file or a block device, read
// and written with pread/pwrite at 64-bit offsets), its identity, its write
// cache and power mode, and the ATA commands it answers. Runs a command at
// a time on the caller's thread; the bay (sataDisk) queues and completes
// them on its own thread. The drive's own write-back thread writes the
// cache out once it passes its high mark, while commands go on.
#pragma once

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/uio.h>
#include <vector>

#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskFaults.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/board/sataIdentifyData.h"
#include "platform/board/sataWriteCache.h"

namespace vx {

class SataDiskModel {
public:
    SataDiskModel() = default;
    SataDiskModel(const SataDiskModel&) = delete;
    SataDiskModel& operator=(const SataDiskModel&) = delete;
    ~SataDiskModel();

    // Opens the image and the identity beside it (written from the
    // "rotating" profile when there is none); false with a message when
    // either fails. The drive comes up as at power-on. Already open (a
    // racing caller opened it): nothing changes.
    bool open(const std::string& imagePath, std::string* message);
    bool isOpen() const;
    const std::string& imagePath() const { return mImagePath; }
    // Power lost: the cache goes (but for what `faults` lets through) and
    // the image is closed.
    void powerCut(const SataDiskFaults& faults);

    SataResult execute(const SataCommand& command, const SataDiskFaults& faults);
    // A link reset or software reset: a sleeping drive wakes to standby.
    void deviceReset();

    SataDiskIdentity identity() const;
    UINT64 cachedBytes() const;

private:
    enum class Power { Active, Idle, Standby, Sleep };
    using Lock = std::unique_lock<std::mutex>;

    // The commands that may wait for a write-back get the held lock, which
    // the wait lets go: one that finds the drive gone afterwards is lost.
    SataResult dispatch(Lock& lock, const SataCommand& command, const SataDiskFaults& faults);
    SataResult readSectors(const SataCommand& c, UINT64 lba, UINT32 count, const SataDiskFaults& faults);
    SataResult writeSectors(Lock& lock, const SataCommand& c, UINT64 lba, UINT32 count, bool forceUnitAccess);
    SataResult flush(Lock& lock);
    SataResult identify(const SataCommand& c);
    SataResult setFeatures(Lock& lock, const SataTaskFile& t);
    SataResult smart(const SataCommand& c);
    SataResult readLog(const SataCommand& c);
    SataResult dataSetManagement(Lock& lock, const SataCommand& c);
    SataResult downloadMicrocode(const SataCommand& c);
    SataResult powerMode(Lock& lock, const SataTaskFile& t);
    SataResult setMultiple(const SataTaskFile& t);

    bool rangeValid(UINT64 lba, UINT64 count) const;
    bool readImage(UINT64 lba, std::vector<iovec>& vector);
    bool writeImage(UINT64 lba, std::vector<iovec>& vector);
    bool writeImage(UINT64 lba, const UINT8* data, UINT32 count);
    bool freeRange(Lock& lock, UINT64 lba, UINT64 count);
    void closeImage();

    // The write-back. Each wait lets the lock go and returns whether the
    // drive is still there; writeBackNow writes what the cache hands out,
    // the lock let go meanwhile, and is false when a run failed to write.
    bool awaitWriteBack(Lock& lock);
    bool awaitWriteBackOf(Lock& lock, UINT64 lba, UINT64 count);
    bool writeBackNow(Lock& lock);
    bool writeBackAll(Lock& lock);
    bool makeRoom(Lock& lock);
    // A command that failed after such a wait: lost when the drive went.
    SataResult failedUnlessGone(const SataResult& failure) const;
    bool writeBackDue() const;
    void wakeWriteBack();
    static void* runWriteBackThread(void* model);
    void runWriteBacks();

    mutable std::mutex mMutex;
    std::condition_variable mWriteBackDue;
    std::condition_variable mWriteBackSettled;
    bool mWritingBack = false;     // handed-out extents are being written, the lock let go
    bool mDraining = false;        // past the high mark, written back until empty
    bool mWriteBackFailed = false; // the thread's last write-back failed: it waits for a write
    bool mStopping = false;
    bool mWriteBackThreadStarted = false;
    pthread_t mWriteBackThread{};
    std::string mImagePath;
    int mFd = -1;
    bool mBlockDevice = false;
    SataDiskIdentity mIdentity;
    SataDriveSettings mSettings;
    Power mPower = Power::Active;
    SataWriteCache mCache{512, 0};
    std::vector<UINT8> mBounce;
    std::vector<iovec> mVector; // the running command's buffers, for preadv/pwritev
};

} // namespace vx
