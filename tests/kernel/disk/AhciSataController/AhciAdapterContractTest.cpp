// The disk adapter contract over the AHCI adapter: a controller on the HBA
// model with its two ports' drives, through diskAhciMethodTable.
#include <string>

#include "kernel/disk/AhciSataController/diskAhciInterface.h"
#include "tests/kernel/disk/AhciSataController/AhciDriverFixture.h"
#include "tests/kernel/disk/DiskAdapterContract.h"

namespace {

class AhciAdapterRig : public ahcitest::AhciDriverTest {
protected:
    const DiskFunctionMethods& methods() const { return diskAhciMethodTable; }
    void* controllerData() const { return mCtrl; }
    UINT32 slotOf(int drive) const { return UINT32(ahcitest::kBays[drive]); }
    UINT32 channelOf(int drive) const { return UINT32(drive); }
    UINT32 channelCount() const { return UINT32(mCtrl->numImpPorts); }
    UINT32 keptSectorSize(int drive) const { return UINT32(this->drive(drive)->bytes); }
    std::string imageBytes(int drive, UINT64 lba, size_t bytes) const
    {
        return AhciDriverTest::imageBytes(ahcitest::kBays[drive], lba, bytes);
    }
};

} // namespace

namespace adaptercontract {
INSTANTIATE_TYPED_TEST_SUITE_P(Ahci, DiskAdapterContract, AhciAdapterRig);
} // namespace adaptercontract
