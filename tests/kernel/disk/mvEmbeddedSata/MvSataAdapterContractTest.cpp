// The disk adapter contract over the SoC SATA adapter: the default board's
// core with the drives of its two channels, through mvSataMethodTable.
#include <string>

#include "kernel/disk/diskInterface.h"
#include "kernel/disk/mvEmbeddedSata/mvEmbSataInterface.h"
#include "tests/kernel/disk/DiskAdapterContract.h"
#include "tests/kernel/disk/mvEmbeddedSata/MvSataBoardRig.h"
#include "tests/support/TempStateFolder.h"

namespace {

class MvSataAdapterRig : public mvsatatest::MvSataBoardTest {
protected:
    const DiskFunctionMethods& methods() const { return mvSataMethodTable; }
    void* controllerData() const { return mRig->data(); }
    UINT32 slotOf(int drive) const { return mvsatatest::kSocSlots[drive]; }
    UINT32 channelOf(int drive) const { return diskSlotTable[slotOf(drive)].channel; }
    UINT32 channelCount() const { return mRig->data()->channels; }
    UINT32 keptSectorSize(int drive) const
    {
        return mRig->data()->adapterDataPointer->sataChannel[channelOf(drive)]->sectorSize;
    }
    std::string imageBytes(int drive, UINT64 lba, size_t bytes) const
    {
        std::string image = teststate::hostReadHead(mRig->imagePath(slotOf(drive)), size_t(lba * 512 + bytes));
        return image.substr(size_t(lba * 512));
    }
};

} // namespace

namespace adaptercontract {
INSTANTIATE_TYPED_TEST_SUITE_P(SocSata, DiskAdapterContract, MvSataAdapterRig);
} // namespace adaptercontract
