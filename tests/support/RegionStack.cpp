#include "tests/support/RegionStack.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/MetaDataTracker.h"
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/system/SystemManager.h"
#include "platform/board/sataDiskIdentity.h"
#include "tests/support/BayDiskImage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/ThreadRunner.h"

namespace regionstack {

// What a stage keeps besides the images.
struct KeptPack {
    std::vector<Disk> disks;
    UINT32 packHigh = 0;
    UINT32 packLow = 0;
    UINT32 layout = 0;
    UINT32 regionSize = 0;
    DIS::ZisLocation zis[DIS::kZisLocationCount];
    std::vector<DIS::LogicalDiskContainer> records;
};

namespace {

constexpr const char* kStageVariable = "ZELKO_REGION_STAGE";
constexpr const char* kFolderVariable = "ZELKO_REGION_STAGES";
constexpr const char* kRecordsFile = "/records.txt";
// Two terabyte images and a pack load take a while on a loaded machine.
constexpr std::chrono::seconds kStageLimit{300};
// As the start-up places the cache's objects in their region.
constexpr unsigned long kCacheRangeObjects = 204800;

std::string keptImage(const std::string& folder, unsigned slot) { return teststate::bayImagePath(folder, int(slot)); }

// Replaces `to` with a hard link to `from`, and the identity beside it.
void linkImage(const std::string& from, const std::string& to)
{
    for (const auto& [source, target] :
         {std::pair{from, to}, std::pair{vx::sataDiskMetaPath(from), vx::sataDiskMetaPath(to)}}) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
        std::filesystem::remove(target, error);
        std::filesystem::create_hard_link(source, target, error);
        ASSERT_FALSE(error) << source << " -> " << target << ": " << error.message();
    }
}

// What a stage keeps besides the images: the disks, the pack's global
// record and one line per logical disk record.
void saveRecords(const std::string& folder, const std::vector<Disk>& disks, DIS& dis)
{
    std::ofstream out(folder + kRecordsFile, std::ios::trunc);
    out << disks.size() << "\n";
    for (const Disk& disk : disks) {
        out << disk.slot << " " << disk.sectors << " " << disk.solidState << "\n";
    }
    out << dis.packId.idHigh << " " << dis.packId.idLow << " " << dis.layout << " " << dis.regionSize << "\n";
    for (UINT32 i = 0; i < DIS::kZisLocationCount; ++i) {
        UINT16 ld = 0;
        UINT32 rn = 0;
        (void)dis.getZMInfo(i, ld, rn); // an unset location is saved as its zeros
        out << ld << " " << rn << "\n";
    }
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if (const DIS::LogicalDiskContainer* c = dis.container(ld)) {
            out << c->ldNum << " " << c->slot << " " << c->flags << " " << c->rmLba[0] << " " << c->rmLba[1] << " "
                << unsigned(c->fastResync) << "\n";
        }
    }
}

KeptPack loadRecords(const std::string& folder)
{
    KeptPack pack;
    std::ifstream in(folder + kRecordsFile);
    EXPECT_TRUE(in.good()) << "no records kept in " << folder;
    size_t count = 0;
    in >> count;
    for (size_t i = 0; i < count; ++i) {
        Disk disk{0};
        in >> disk.slot >> disk.sectors >> disk.solidState;
        pack.disks.push_back(disk);
    }
    in >> pack.packHigh >> pack.packLow >> pack.layout >> pack.regionSize;
    for (DIS::ZisLocation& location : pack.zis) {
        in >> location.ld >> location.rn;
    }
    DIS::LogicalDiskContainer record;
    unsigned fastResync = 0;
    while (in >> record.ldNum >> record.slot >> record.flags >> record.rmLba[0] >> record.rmLba[1] >> fastResync) {
        record.fastResync = UINT8(fastResync);
        pack.records.push_back(record);
    }
    return pack;
}

// The process's start-up, as far as the disks need it: pools, CRCs, event
// handling and logs, the completion queues, the disk manager's pack load.
void startProcessSide()
{
    SystemManager* system = SystemManager::GetInstance();
    InitCRC();
    ASSERT_TRUE(databufferpools::poolsReady());
    static const bool croPoolReady =
        databufferpools::setUpRegionPool<CacheRangeTracker::CacheRangeObject>("/crobuffer", kCacheRangeObjects);
    ASSERT_TRUE(croPoolReady);
    ASSERT_TRUE(EventManager::GetInstance()->Initialize());
    system->mEventLog = new EventLogManager;
    system->mUserEventLog = new UserEventLogManager;
    ASSERT_EQ(HRManager::GetInstance()->Initialize().value, StatusCode::Success);
    // The journal, the error policy and the pack take the disk manager's
    // metadata writes, error reports and hot-plug reports, as at start-up.
    ASSERT_EQ(J2Manager::GetInstance()->Initialize().value, StatusCode::Success);
    ASSERT_EQ(static_cast<ManagerBase*>(ErrorPolicy::GetInstance())->Initialize().value, StatusCode::Success);
    DiskManager* dm = DiskManager::GetInstance();
    ASSERT_EQ(dm->Initialize().value, StatusCode::Success);
    ASSERT_EQ(static_cast<ManagerBase*>(DiskPackManager::GetInstance())->Initialize().value, StatusCode::Success);
    ASSERT_EQ(dm->LoadDiskPack(false).value, StatusCode::Success);
    // As the start-up makes the first two metadata caches.
    system->pDiskLBAMetaDataTracker = new DiskLBAMetaDataTracker;
    system->pRegionMetaDataTracker = new RegionMetaDataTracker;
    ASSERT_EQ(static_cast<ManagerBase*>(RegionManager::GetInstance())->Initialize().value, StatusCode::Success);
}

} // namespace

void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tRegionStack", 100, body); }

std::vector<Disk> disksInSlots(unsigned count)
{
    std::vector<Disk> disks;
    for (unsigned slot = 0; slot < count; ++slot) {
        disks.push_back(Disk{slot});
    }
    return disks;
}

int childResult() { return ::testing::Test::HasFailure() ? 1 : 0; }

RegionStack::RegionStack(std::vector<Disk> disks) : mDiskList(std::move(disks)) { insertDisks({}); }

RegionStack::RegionStack(const Stages& stages) : mPack(std::make_unique<KeptPack>(loadRecords(stages.folder())))
{
    mDiskList = mPack->disks;
    insertDisks(stages.folder());
}

// A started stack's disk manager still holds the slots and runs its
// threads; the process ends soon after, so the disks are left running and
// only their folder goes (open images stay readable until then).
RegionStack::~RegionStack()
{
    if (!mStarted) {
        return;
    }
    const std::filesystem::path root = std::filesystem::path(mDisks->stateFolder()).parent_path();
    (void)mDisks.release();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void RegionStack::insertDisks(const std::string& keptFolder)
{
    mDisks = std::make_unique<diskstack::DiskStack>();
    for (const Disk& disk : mDiskList) {
        if (!keptFolder.empty() && !std::filesystem::exists(keptImage(keptFolder, disk.slot))) {
            continue; // removed by the test
        }
        const std::string serial = "RSTACK" + std::to_string(disk.slot);
        mDisks->insert(disk.slot, disk.solidState ? "ssd" : "rotating", disk.sectors, serial.c_str());
        if (!keptFolder.empty()) {
            linkImage(keptImage(keptFolder, disk.slot), mDisks->imagePath(disk.slot));
        }
    }
}

void RegionStack::start()
{
    mStarted = true;
    ASSERT_NO_FATAL_FAILURE(mDisks->start());
    onProcessThread([&] { startOnProcessThread(); });
}

void RegionStack::startDisks()
{
    mStarted = true;
    ASSERT_NO_FATAL_FAILURE(mDisks->start());
}

void RegionStack::handToSystemManager()
{
    onProcessThread([&] { handPack(); });
}

void RegionStack::startOnProcessThread()
{
    ASSERT_NO_FATAL_FAILURE(startProcessSide());
    ASSERT_NO_FATAL_FAILURE(handPack());
    ASSERT_NO_FATAL_FAILURE(loadRegions());
}

void RegionStack::handPack()
{
    DiskPackManager::GetInstance()->startDiskPackLoad();
    if (mPack != nullptr) {
        ASSERT_NO_FATAL_FAILURE(handRecords());
    }
    SystemManager::GetInstance()->prepForPackLoad();
    if (mPack == nullptr) {
        ASSERT_NO_FATAL_FAILURE(createLogicalDisks());
    }
}

// The kept pack's global record and its logical disks' records, as pack
// discovery will hand them to the disk pack manager.
void RegionStack::handRecords()
{
    DiskPackManager* pack = DiskPackManager::GetInstance();
    DIS& dis = pack->GetDis();
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&dis.globalDISLock);
        dis.packId = DiskPackId(mPack->packHigh, mPack->packLow);
        dis.layout = mPack->layout;
        dis.regionSize = mPack->regionSize;
        for (UINT32 i = 0; i < DIS::kZisLocationCount; ++i) {
            if (mPack->zis[i].rn != 0) {
                EXPECT_EQ(dis.setZMInfo(i, mPack->zis[i].ld, mPack->zis[i].rn).value, StatusCode::Success);
            }
        }
    }
    for (const DIS::LogicalDiskContainer& record : mPack->records) {
        ASSERT_EQ(pack->installLogicalDisk(record).value, StatusCode::Success) << "logical disk " << record.ldNum;
    }
}

void RegionStack::createLogicalDisks()
{
    DiskPackManager* pack = DiskPackManager::GetInstance();
    for (size_t i = 0; i < mDiskList.size(); ++i) {
        UINT16 ld = 0;
        ASSERT_EQ(pack->addLogicalDisk(UINT16(mDiskList[i].slot), mDiskList[i].solidState, ld).value,
                  StatusCode::Success)
            << "slot " << mDiskList[i].slot;
        ASSERT_EQ(ld, i) << "slot " << mDiskList[i].slot;
    }
}

// The region manager's part of the second load stage. The system
// manager's own loaded flag stays clear: the rest of the stage is not run
// (a test of a command that asks for a loaded pack sets it).
void RegionStack::loadRegions()
{
    ASSERT_EQ(static_cast<ManagerBase*>(RegionManager::GetInstance())->LoadDiskPack().value, StatusCode::Success);
    MetaDataTracker::FlushMadeCache(SystemManager::GetInstance()->pRegionMetaDataTracker, "pRegionMetaDataTracker");
    DiskPackManager::GetInstance()->diskPackLoadStatus(StatusCode::Success);
}

void RegionStack::flush()
{
    onProcessThread([] {
        SystemManager* system = SystemManager::GetInstance();
        EXPECT_EQ(J2Manager::GetInstance()->forceFlush(false).value, StatusCode::Success);
        // Emptied too, so that what is read next comes from the disks.
        MetaDataTracker::FlushMadeCache(system->pRegionMetaDataTracker, "pRegionMetaDataTracker");
        MetaDataTracker::FlushMadeCache(system->pDiskLBAMetaDataTracker, "pDiskLBAMetaDataTracker");
        // As "ixo dm flush": the empty bays answer DiskNotPresent.
        (void)DiskManager::GetInstance()->FlushAllDrives();
    });
}

void RegionStack::keep(const Stages& stages)
{
    for (const Disk& disk : mDiskList) {
        ASSERT_NO_FATAL_FAILURE(linkImage(mDisks->imagePath(disk.slot), keptImage(stages.folder(), disk.slot)));
    }
    DIS& dis = DiskPackManager::GetInstance()->GetDis();
    ExtendingLockObject::SharedLockInstance hold(&dis.globalDISLock);
    saveRecords(stages.folder(), mDiskList, dis);
}

unsigned RegionStack::slotOf(UINT16 ld) const
{
    IOTracker iot(IOTracker::READ);
    UINT16 slot = 0;
    EXPECT_EQ(DiskPackManager::GetInstance()->getSlotNum(ld, slot, iot, true).value, StatusCode::Success) << ld;
    return slot;
}

Stages::Stages()
{
    if (childtest::isChild()) {
        const char* folder = std::getenv(kFolderVariable);
        mFolder = folder != nullptr ? folder : "";
        return;
    }
    mFolder = teststate::makeTempFolder("stages");
    mOwnsFolder = true;
}

Stages::~Stages()
{
    if (mOwnsFolder) {
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }
}

void Stages::run(int n, const std::function<void()>& body)
{
    if (childtest::isChild()) {
        const char* stage = std::getenv(kStageVariable);
        if (stage == nullptr || std::atoi(stage) != n) {
            return;
        }
        onProcessThread(body);
        fflush(stdout);
        fflush(stderr);
        _exit(childResult());
    }
    childtest::Outcome child =
        childtest::spawnChild(kStageLimit, {std::string(kStageVariable) + "=" + std::to_string(n),
                                            std::string(kFolderVariable) + "=" + mFolder});
    mOutput = child.output;
    ASSERT_TRUE(child.exited) << "stage " << n << ":\n" << child.output;
    ASSERT_EQ(child.exitCode, 0) << "stage " << n << ":\n" << child.output;
}

void Stages::removeImage(unsigned slot) const
{
    std::error_code ignored;
    std::filesystem::remove(keptImage(mFolder, slot), ignored);
}

std::vector<UINT8> Stages::imageBytes(unsigned slot, UINT64 offset, size_t length) const
{
    std::vector<UINT8> bytes(length);
    std::ifstream in(keptImage(mFolder, slot), std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(length));
    EXPECT_EQ(size_t(in.gcount()), length) << "slot " << slot << " at " << offset;
    return bytes;
}

} // namespace regionstack
