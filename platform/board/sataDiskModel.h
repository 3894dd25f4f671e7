// One simulated SATA disk: its image (a sparse file or a block device, read
// and written with pread/pwrite at 64-bit offsets), its identity, its write
// cache and power mode, and the ATA commands it answers. Runs a command at
// a time on the caller's thread; the bay (sataDisk) queues and completes
// them on its own thread.
#pragma once

#include <mutex>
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
    SataResult dispatch(const SataCommand& command, const SataDiskFaults& faults);
    SataResult readSectors(const SataCommand& c, UINT64 lba, UINT32 count, const SataDiskFaults& faults);
    SataResult writeSectors(const SataCommand& c, UINT64 lba, UINT32 count, bool forceUnitAccess);
    SataResult flush();
    SataResult identify(const SataCommand& c);
    SataResult setFeatures(const SataTaskFile& t);
    SataResult smart(const SataCommand& c);
    SataResult readLog(const SataCommand& c);
    SataResult dataSetManagement(const SataCommand& c);
    SataResult downloadMicrocode(const SataCommand& c);
    SataResult powerMode(const SataTaskFile& t);
    SataResult setMultiple(const SataTaskFile& t);

    bool rangeValid(UINT64 lba, UINT64 count) const;
    bool readImage(UINT64 lba, std::vector<iovec>& vector);
    bool writeImage(UINT64 lba, std::vector<iovec>& vector);
    bool writeImage(UINT64 lba, const UINT8* data, UINT32 count);
    bool writeBack();
    void freeRange(UINT64 lba, UINT64 count);
    void closeImage();

    mutable std::mutex mMutex;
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
