/*
 * Runs the kernel's disk interface on simulated disks by giving it a method table in place of a
 * real controller. Construction builds a temporary state folder and points the platform at it; a
 * start then calls back into fillTables, which finds the adapter through gCurrent. A transfer
 * comes in through send and execute, is recorded, is offered to the slot's answer function, and
 * reaches the disk through runAta if that function gives nothing. mMutex guards the records,
 * answers and sector-size codes. Teardown relies on order: the destructor body takes the devices
 * out of the I/O system, and the DiskTablesGuard member frees their records and restores the
 * tables after it.
 */
#include "tests/support/DiskTestAdapter.h"
#include "kernel/disk/diskStartup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/diskVx2.h"
#include "platform/board/driveBays.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/iosLib.h"
#include "tests/support/BayDiskImage.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace disktest {
namespace {

// The adapter whose tables the fill puts in place.
DiskTestAdapter* gCurrent = nullptr;

// Board types by the bays their backplane has: the 5-slot board with its
// mSATA module (6), the 8-slot board and the 9-slot board.
UINT16 hwRevisionFor(unsigned slots)
{
    // A count between two boards takes the larger one: 7 slots get the 8-slot value, and fewer
    // than 6 get the first.
    if (slots <= 6) {
        return 0x00D3;
    }
    return slots <= 8 ? 0x06D3 : 0x0ED3;
}

// The image paths match the "disks" folder the constructor makes under the state folder; slot 2
// gives "slot02 = disks/slot02.img". The first snprintf writes 38 characters, so it fits the
// 64-byte line; a longer text would be cut without notice.
std::string boardConf(unsigned slots)
{
    char line[64];
    snprintf(line, sizeof line, "hwRevision = 0x%04X\nbattery = present\n", hwRevisionFor(slots));
    std::string text = line;
    for (unsigned slot = 0; slot < slots; ++slot) {
        snprintf(line, sizeof line, "slot%02u = disks/slot%02u.img\n", slot, slot);
        text += line;
    }
    return text;
}

// A bidirectional transfer counts too, since its buffers hold outgoing bytes before the command
// runs.
bool carriesDataOut(DiskDmaDataDir dir)
{
    return dir == DMA_TO_DEVICE || dir == PIO_TO_DEVICE || dir == DMA_BIDIRECTIONAL;
}

// The list's bytes, element after element (each count x 512 bytes).
std::vector<UINT8> sglBytes(const DiskIoTransferPacket& p)
{
    std::vector<UINT8> bytes;
    for (UINT16 i = 0; p.sglList != nullptr && i < p.numSglElements; ++i) {
        const auto* data = static_cast<const UINT8*>(p.sglList[i].buffer);
        bytes.insert(bytes.end(), data, data + size_t(p.sglList[i].count) * 512);
    }
    return bytes;
}

// No more than the packet asks for: a bounce buffer is sized to the
// transfer, not to its elements' 512-byte counts.
void copyIntoSgl(const DiskIoTransferPacket& p, const std::vector<UINT8>& data)
{
    // With dataLengthInBytes 600, two elements of count 1 and 1024 bytes of data, total is 600:
    // the first element takes 512 bytes and the second 88. Shorter data leaves the rest of the
    // buffers untouched.
    const size_t total = std::min(data.size(), size_t(p.dataLengthInBytes));
    size_t at = 0;
    for (UINT16 i = 0; p.sglList != nullptr && i < p.numSglElements && at < total; ++i) {
        size_t n = std::min(size_t(p.sglList[i].count) * 512, total - at);
        memcpy(p.sglList[i].buffer, data.data() + at, n);
        at += n;
    }
}

// The codes the SoC SATA glue makes of a drive's error register.
DiskInterfaceReturnCode ataErrorCode(UINT8 error)
{
    // The media bits are tested first, so an error register with one of them and 0x02 both set is
    // reported as a media error.
    if ((error & (vx::kAtaErrorUnc | vx::kAtaErrorIdnf | vx::kAtaErrorAbrt)) != 0) {
        return DISK_ERROR_CHANNEL_MEDIA;
    }
    return (error & 0x02) != 0 ? DISK_ERROR_DISK_NOT_PRESENT : DISK_ERROR_CHANNEL_FAILED;
}

int registerController(DiskAdapterInstance*, DiskSlotData*) { return 1; }

int updateFirmware(void*, int) { return 0; }

// Whether a slot's device record is in the I/O system under its name.
bool registered(DiskDeviceStructure* device)
{
    // The lookup must return this very record; another device found under the same name does not
    // count.
    const char* tail = nullptr;
    return device->devHdr.name != nullptr && vx::iosDevFind(device->devHdr.name, &tail) == &device->devHdr;
}

// Takes "/disk" out of the I/O system with its driver and frees its record.
void removeDiskVx2Device()
{
    const char* tail = nullptr;
    DEV_HDR* device = vx::iosDevFind(kDiskVx2DeviceName, &tail);
    // The lookup can match on a leading part of the name and leave the rest in tail. Only a match
    // with nothing left over is the "/disk" record, and any other device must not be freed as one.
    if (device == nullptr || tail == nullptr || *tail != '\0') {
        return;
    }
    (void)vx::iosDrvRemove(device->drvNum, TRUE);
    // The interface's start made it with calloc, its header first.
    free(reinterpret_cast<DiskVx2DeviceStructure*>(device));
}

} // namespace

SentPacket::SentPacket(const DiskIoTransferPacket& sent, std::vector<UINT8> bytesOut)
    : packet(sent), dataOut(std::move(bytesOut)), callerSglList(sent.sglList)
{
    if (sent.sglList != nullptr) {
        sgl.assign(sent.sglList, sent.sglList + sent.numSglElements);
    }
    // Has to follow the copy of the list: until here the packet still holds the caller's pointer.
    pointAtOwnList();
}

// A memberwise copy would leave packet.sglList pointing into the other object's vector. The
// defaulted moves need no such step, because a moved vector keeps its storage and the pointer
// stays good.
SentPacket::SentPacket(const SentPacket& other)
    : packet(other.packet), dataOut(other.dataOut), sgl(other.sgl), callerSglList(other.callerSglList)
{
    pointAtOwnList();
}

SentPacket& SentPacket::operator=(const SentPacket& other)
{
    packet = other.packet;
    dataOut = other.dataOut;
    sgl = other.sgl;
    callerSglList = other.callerSglList;
    pointAtOwnList();
    return *this;
}

// The walk goes over the live table before the saved one is copied back, since afterwards the
// pointers to the newer records would be lost. Records the saved table also names are kept,
// because the restored entries point at them again.
DiskTablesGuard::~DiskTablesGuard()
{
    for (DiskSlotData& entry : diskSlotTable) {
        DiskDeviceStructure* device = entry.device;
        if (device == nullptr || heldBefore(device)) {
            continue;
        }
        // A record still in the device list has to leave it before it is freed, or the list would
        // keep a pointer to freed memory. One that went with its driver is only freed.
        if (registered(device)) {
            vx::iosDevDelete(&device->devHdr);
        }
        diskFreeDeviceHeader(device);
    }
    std::copy(std::begin(mAdapters), std::end(mAdapters), diskAdapterTable);
    std::copy(std::begin(mSlots), std::end(mSlots), diskSlotTable);
    diskSlotTotalCount = mDiskSlots;
    deviceSlotTotalCount = mDeviceSlots;
    diskAdapterTotalCount = mAdapterCount;
    diskSystemInitialised = mInitialised;
}

bool DiskTablesGuard::heldBefore(const DiskDeviceStructure* device) const
{
    return std::any_of(std::begin(mSlots), std::end(mSlots),
                       [device](const DiskSlotData& entry) { return entry.device == device; });
}

// The mTables member has saved the interface's tables before this body runs. The platform
// configuration is saved before it is replaced, and the new one starts as a copy, so only the two
// folders differ.
DiskTestAdapter::DiskTestAdapter(unsigned slots) : mSlots(slots), mSlotStates(slots)
{
    EXPECT_LE(slots, kDiskSlotsMax);
    mSavedConfig = vx::platformConfig();
    mRoot = teststate::makeTempFolder("disk");
    std::filesystem::create_directories(stateFolder() + "/bd0");
    std::filesystem::create_directories(stateFolder() + "/disks");
    std::filesystem::create_directories(mRoot + "/romfs");
    teststate::hostWrite(stateFolder() + "/board.conf", boardConf(slots));
    vx::PlatformConfig config = mSavedConfig;
    config.stateDir = stateFolder();
    config.romfsDir = mRoot + "/romfs";
    vx::platformConfigSet(config);
    vx::sataDisksReset();
    vx::boardPinsReset();
    gCurrent = this;
}

// The devices go while the live tables still name them; mTables restores those tables only after
// this body has ended.
DiskTestAdapter::~DiskTestAdapter()
{
    removeDiskVx2Device();
    removeDevices();
    vx::sataDisksReset();
    vx::boardPinsReset();
    vx::platformConfigSet(mSavedConfig);
    // With an error code, a folder that cannot be deleted is ignored instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(mRoot, ignored);

    // An adapter constructed later may have taken the place already, and its pointer must stay.
    if (gCurrent == this) {
        gCurrent = nullptr;
    }
}

// The slot devices' driver a start installed goes with its devices, so
// that the next test can install it again; the tables' guard frees the
// devices' records.
void DiskTestAdapter::removeDevices()
{
    for (UINT32 i = 0; i < deviceSlotTotalCount && i < kDiskDeviceSlotsMax; ++i) {
        DiskDeviceStructure* device = diskSlotTable[i].device;
        if (device != nullptr && registered(device)) {
            (void)vx::iosDrvRemove(device->devHdr.drvNum, TRUE);
            // The slot devices share one driver, so the first registered device is enough to find
            // and remove it.
            return;
        }
    }
}

const DiskFunctionMethods& DiskTestAdapter::methods()
{
    // Static, because diskAdapterTable keeps the table's address.
    static const DiskFunctionMethods table{
        .diskControllerRegister = registerController,
        .diskSendScsiCommand = send,
        .diskSetSectorSize = setSectorSize,
        .diskUpdateAdapterFirmware = updateFirmware,
    };
    return table;
}

std::string DiskTestAdapter::stateFolder() const { return mRoot + "/state"; }

std::string DiskTestAdapter::imagePath(unsigned slot) const
{
    return teststate::bayImagePath(stateFolder(), int(slot));
}

void DiskTestAdapter::insertDisk(unsigned slot, const char* profile, UINT64 sectors, const char* serial)
{
    ASSERT_LT(slot, mSlots);
    // The profile's sector size turns the count into bytes.
    vx::SataDiskIdentity identity;
    // This first call serves to learn the sector size, so its byte count is provisional. For "4kn"
    // with 262144 sectors it passes 128 MiB, while the image below is made with 262144 x 4096
    // bytes, 1 GiB.
    ASSERT_EQ(vx::sataDiskProfileIdentity(profile, sectors * 512, serial, &identity), OK) << profile;
    (void)teststate::makeBayDisk(stateFolder(), int(slot), profile, sectors * identity.sectorSize, serial);
    ASSERT_EQ(vx::driveBayInsert(int(slot)), OK) << "bay " << slot;
}

void DiskTestAdapter::fill()
{
    // The second value is the pointer that send and setSectorSize cast back to the adapter.
    diskAdapterTable[0] = {&methods(), this};
    diskAdapterTotalCount = mSlots > 0 ? 1 : 0;
    for (unsigned slot = 0; slot < mSlots; ++slot) {
        // No device record yet.
        diskSlotTable[slot] = {0, slot, slot, 0, nullptr};
    }
    diskSlotTotalCount = mSlots;
    deviceSlotTotalCount = mSlots;
}

void DiskTestAdapter::fillTables()
{
    if (gCurrent != nullptr) {
        gCurrent->fill();
    }
}

// The fill function takes no argument, so with two adapters alive the tables are those of the one
// constructed last, whichever is started.
int DiskTestAdapter::start() { return diskInterfaceInitialise(fillTables); }

int DiskTestAdapter::attach(unsigned slot, int verbose)
{
    diskChangeDiskFlags(
        slot, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_READY_PENDING | DISK_FLAG_DRIVE_SATA_DRIVE | kDiskTestLinkRate,
        0);
    return diskConfigureNewDisk(slot, verbose, 0);
}

void DiskTestAdapter::attachReady(unsigned slot)
{
    (void)attach(slot);
    // Either flag ends this wait: a drive without the flush test becomes enumerated, while one
    // under test needs the second attach below first.
    ASSERT_TRUE(testwait::eventually(
        [&] { return diskCheckAnyDiskFlags(slot, DISK_FLAG_ENUMERATED | DISK_FLAG_FLUSH_TEST_ACTIVE); }));
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_FLUSH_TEST_ACTIVE)) {
        (void)attach(slot);
    }
    ASSERT_TRUE(testwait::eventually([&] {
        return diskCheckAllDiskFlags(slot, DISK_FLAG_ENUMERATED | DISK_FLAG_DRIVE_READY) &&
               !diskCheckAnyDiskFlags(slot, DISK_FLAG_FLUSH_TEST_ACTIVE);
    })) << "slot "
        << slot;
}

// An empty function gives the slot back to its disk. A packet already in execute goes on with the
// copy it took.
void DiskTestAdapter::answer(unsigned slot, AnswerFunction answer)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mSlotStates.at(slot).answer = std::move(answer);
}

// Returns copies, each with its own list, so a test can read them while other threads send.
std::vector<SentPacket> DiskTestAdapter::sent(unsigned slot) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mSlotStates.at(slot).sent;
}

void DiskTestAdapter::clearSent(unsigned slot)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mSlotStates.at(slot).sent.clear();
}

void DiskTestAdapter::recordSent(bool on)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRecording = on;
}

std::vector<std::pair<unsigned, UINT32>> DiskTestAdapter::sectorSizes() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mSectorSizes;
}

void DiskTestAdapter::sectorSizeAnswer(unsigned slot, DiskInterfaceReturnCode code)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mSlotStates.at(slot).sectorSizeCode = code;
}

DiskInterfaceReturnCode DiskTestAdapter::send(void* data, DiskIoTransferPacket* txPacket, int)
{
    return static_cast<DiskTestAdapter*>(data)->execute(txPacket);
}

DiskInterfaceReturnCode DiskTestAdapter::setSectorSize(void* data, UINT32 channel, UINT32 sectorSize, int)
{
    // The call is noted even for a channel beyond the slots, which then gets DISK_OK.
    auto* adapter = static_cast<DiskTestAdapter*>(data);
    std::lock_guard<std::mutex> lock(adapter->mMutex);
    adapter->mSectorSizes.emplace_back(channel, sectorSize);
    return channel < adapter->mSlots ? adapter->mSlotStates[channel].sectorSizeCode : DISK_OK;
}

DiskInterfaceReturnCode DiskTestAdapter::execute(DiskIoTransferPacket* txPacket)
{
    unsigned slot = txPacket->channel;
    if (slot >= mSlots) {
        return DISK_ERROR_DISK_NOT_PRESENT;
    }
    AnswerFunction answer;
    {
        // The lock covers only the record and the copy of the answer function. Calling the
        // function under it would deadlock if it used sent() or answer(), and a stalled disk would
        // block the other slots.
        std::lock_guard<std::mutex> lock(mMutex);
        if (mRecording) {
            // Outgoing bytes are copied before the command runs and can change the buffers; for a
            // read, dataOut stays empty.
            SentPacket record(*txPacket, carriesDataOut(txPacket->dir) ? sglBytes(*txPacket) : std::vector<UINT8>{});
            mSlotStates[slot].sent.push_back(std::move(record));
        }
        answer = mSlotStates[slot].answer;
    }
    std::optional<Answer> given = answer ? answer(*txPacket) : std::nullopt;
    if (given.has_value()) {
        const ScsiSenseBuffer& s = given->sense;
        // Sense with one of these fields set is passed on and marked valid: a senseKey of 3 with
        // valid 0 arrives with valid 1. All zero leaves the packet's own sense data alone.
        if (s.valid != 0 || s.senseKey != 0 || s.addSenseCode != 0 || s.addSenseQualifier != 0) {
            txPacket->senseData = s;
            txPacket->senseData.valid = 1;
        }
        // Data is copied whatever the code, so an answer can combine an error with partial data.
        copyIntoSgl(*txPacket, given->dataIn);
        return given->code;
    }
    // A CDB length of 0 marks an ATA packet, the one kind the simulated disks run.
    return txPacket->cdbLength == 0 ? runAta(txPacket) : DISK_ERROR_UNSUPPORTED_COMMAND;
}

DiskInterfaceReturnCode DiskTestAdapter::runAta(DiskIoTransferPacket* txPacket)
{
    std::vector<vx::SataBuffer> buffers;
    for (UINT16 i = 0; txPacket->sglList != nullptr && i < txPacket->numSglElements; ++i) {
        buffers.push_back({txPacket->sglList[i].buffer, txPacket->sglList[i].count * 512});
    }
    vx::SataCommand command{{txPacket->command, txPacket->feature, txPacket->count, txPacket->lba, txPacket->device},
                            buffers.data(),
                            UINT32(buffers.size())};
    vx::SataResult result{};
    // A command that could not run and one lost on the way both look like a missing disk. The
    // error register is read only when the status has its error bit set.
    if (vx::sataDiskExecute(int(txPacket->channel), command, &result) != OK || result.lost) {
        return DISK_ERROR_DISK_NOT_PRESENT;
    }
    return (result.status & vx::kAtaStatusErr) != 0 ? ataErrorCode(result.error) : DISK_OK;
}

} // namespace disktest
