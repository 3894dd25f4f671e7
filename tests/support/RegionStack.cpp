#include "tests/support/RegionStack.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/diskpack/PackSystem.h"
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
#include "tests/support/NvramRegions.h"
#include "tests/support/PackStartForward.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/ThreadRunner.h"

namespace regionstack {

namespace {

constexpr const char* kStageVariable = "ZELKO_REGION_STAGE";
constexpr const char* kFolderVariable = "ZELKO_REGION_STAGES";
constexpr const char* kDisksFile = "/disks.txt";
// Two terabyte images and a pack load take a while on a loaded machine. Kept
// under the test's own 300 s, so a stage that hangs is ended with its output
// shown, where the test's time-out would end them both without it.
constexpr std::chrono::seconds kStageLimit{200};
// As the start-up places the cache's objects in their region.
constexpr unsigned long kCacheRangeObjects = 204800;

std::string keptImage(const std::string& folder, unsigned slot) { return teststate::bayImagePath(folder, int(slot)); }

// A stage's child plays the test again from its top and runs the first
// stage of its number that it meets: a second stage of one number in a
// test (a loop over cases, each with stages 1 and 2) would replay the
// first one's body, so a test numbers its stages apart.
void claimStage(int n)
{
    static std::set<std::pair<std::string, int>> claimed;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (!claimed.insert({name, n}).second) {
        ADD_FAILURE() << "stage " << n << " of " << name << " comes twice: its child would replay the first";
    }
}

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

// Replaces `to` with a copy of `from` that keeps its holes, and the
// identity beside it.
void copyImage(const std::string& from, const std::string& to)
{
    for (const auto& [source, target] :
         {std::pair{from, to}, std::pair{vx::sataDiskMetaPath(from), vx::sataDiskMetaPath(to)}}) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
        std::filesystem::remove(target, error);
        const std::string command = "cp --sparse=always '" + source + "' '" + target + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
}

// What a stage keeps besides the images: the disks, for the same bays.
void saveDisks(const std::string& folder, const std::vector<Disk>& disks)
{
    std::ofstream out(folder + kDisksFile, std::ios::trunc);
    for (const Disk& disk : disks) {
        out << disk.slot << " " << disk.sectors << " " << disk.solidState << "\n";
    }
}

std::vector<Disk> loadDisks(const std::string& folder)
{
    std::vector<Disk> disks;
    std::ifstream in(folder + kDisksFile);
    EXPECT_TRUE(in.good()) << "no disks kept in " << folder;
    Disk disk{0};
    while (in >> disk.slot >> disk.sectors >> disk.solidState) {
        disks.push_back(disk);
    }
    return disks;
}

// The second load stage of a stack: the region manager's part only, with
// the region metadata cache flushed. Nothing above the region manager
// loads, read-only either (no zone is critical, none degraded), and a new
// pack asks for nothing: tests lay out their zones with clear-disk
// themselves.
// The seek test that classes a disk fast times host I/O, and a loaded host
// can make a solid-state image measure slow: the stack's solid-state disks
// are its fast disks whatever they measured.
void markSolidStateDisksFast()
{
    constexpr unsigned short kNotRotating = 1;
    DiskPackManager* pack = DiskPackManager::GetInstance();
    DIS& dis = pack->GetDis();
    bool marked = false;
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&dis.globalDISLock);
        for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
            DIS::LogicalDiskContainer* disk = dis.container(ld);
            unsigned short rate = 0;
            if (disk == nullptr || (disk->flags & DIS::DIS_FAST_DISK) != 0 ||
                DiskManager::GetInstance()->GetRotationalSpeed(disk->slot, rate).failed() || rate != kNotRotating) {
                continue;
            }
            disk->flags |= DIS::DIS_FAST_DISK;
            marked = true;
        }
    }
    if (marked) {
        EXPECT_EQ(pack->updateDis(nullptr, false).value, StatusCode::Success);
    }
}

class RegionStackStages : public PackStartForward {
public:
    void setNewPack() override {}
    bool LoadDiskPack2() override
    {
        markSolidStateDisksFast();
        const StatusCode loaded = static_cast<ManagerBase*>(RegionManager::GetInstance())->LoadDiskPack();
        EXPECT_EQ(loaded.value, StatusCode::Success);
        MetaDataTracker::FlushMadeCache(SystemManager::GetInstance()->pRegionMetaDataTracker, "pRegionMetaDataTracker");
        DiskPackManager::GetInstance()->diskPackLoadStatus(loaded.ok() ? StatusCode::Success
                                                                       : StatusCode::DiskPackNotLoaded);
        return loaded.ok();
    }
    StatusCode LoadDiskPackReadOnly() override { return RegionManager::GetInstance()->LoadDiskPackReadOnly(); }
    StatusCode UnloadDiskPackReadOnly() override
    {
        return static_cast<ManagerBase*>(RegionManager::GetInstance())->UnloadDiskPack();
    }
    // No zone manager is loaded: no zones to ask about.
    bool isCriticalDisk(UINT16 ld) override { return PackStartSystem::isCriticalDisk(ld); }
    bool hasDegradedZones() override { return PackStartSystem::hasDegradedZones(); }
    bool zoneZeroSelfMirrored() override { return PackStartSystem::zoneZeroSelfMirrored(); }
    StatusCode physicallyFreeZones(UINT32& count) override { return PackStartSystem::physicallyFreeZones(count); }
};

// Nothing above the region manager is loaded: the pack's news of a disk
// taken in or out by hot plug has no one to go to. A pack that can no
// longer go on still reboots through the system manager.
class RegionStackPackNews : public PackSystem {
public:
    void install()
    {
        if (&packSystem() == this) {
            return;
        }
        mNext = &packSystem();
        Registered<PackSystem>::Set(this);
    }

protected:
    void ReportNonViable(const char* reporter) override { mNext->nonViableDiskPack(reporter); }

private:
    PackSystem* mNext = nullptr;
};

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
    ASSERT_EQ(nvramregions::start().value, StatusCode::Success);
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

// A body may take as long as its stage: the stage's own limit ends one that
// is stuck.
void onProcessThread(const std::function<void()>& body)
{
    threadtest::Runner runner("tRegionStack", 100, body);
    runner.Join(kStageLimit);
}

void dropFromPackRecord(unsigned slot)
{
    onProcessThread([slot] {
        DIS& dis = DiskPackManager::GetInstance()->GetDis();
        ExtendingLockObject::ExclusiveLockInstance hold(&dis.globalDISLock);
        EXPECT_EQ(dis.removeDiskInSlot(static_cast<UINT16>(slot)).value, StatusCode::Success) << "slot " << slot;
    });
}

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

RegionStack::RegionStack(const Stages& stages) : mDiskList(loadDisks(stages.folder())) { insertDisks(stages.folder()); }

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
    // Only the disk layer's own tests read the packets sent; kept here, a
    // copy of every write's bytes would stay for the life of the process.
    mDisks->adapter().recordSent(false);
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

void RegionStack::start(bool packExpected)
{
    mStarted = true;
    ASSERT_NO_FATAL_FAILURE(mDisks->start());
    onProcessThread([&] { startOnProcessThread(); });
    if (packExpected) {
        ASSERT_TRUE(DiskPackManager::GetInstance()->diskPackLoaded()) << "no pack loaded on the stack's disks";
    }
    // The records the start wrote are on the images, and nothing of them
    // stays cached: what a test reads first comes from the disks.
    flush();
}

void RegionStack::startDisks()
{
    mStarted = true;
    ASSERT_NO_FATAL_FAILURE(mDisks->start());
}

void RegionStack::startOnProcessThread()
{
    ASSERT_NO_FATAL_FAILURE(startProcessSide());
    // Never destroyed: the pack may still ask while the process exits.
    static RegionStackStages* const stages = new RegionStackStages;
    stages->install();
    static RegionStackPackNews* const news = new RegionStackPackNews;
    news->install();
    DiskPackManager::GetInstance()->doColdStart(false);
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
    std::vector<Disk> inBays;
    for (const Disk& disk : mDiskList) {
        if (!std::filesystem::exists(mDisks->imagePath(disk.slot))) {
            continue; // removed by the test
        }
        ASSERT_NO_FATAL_FAILURE(linkImage(mDisks->imagePath(disk.slot), keptImage(stages.folder(), disk.slot)));
        inBays.push_back(disk);
    }
    saveDisks(stages.folder(), inBays);
}

unsigned RegionStack::slotOf(UINT16 ld) const
{
    IOTracker iot(IOTracker::READ);
    UINT16 slot = 0;
    EXPECT_EQ(DiskPackManager::GetInstance()->getSlotNum(ld, slot, iot, true).value, StatusCode::Success) << ld;
    return slot;
}

void keepNewPack(const Stages& stages, std::vector<Disk> disks)
{
    RegionStack formed(std::move(disks));
    ASSERT_NO_FATAL_FAILURE(formed.start());
    ASSERT_NO_FATAL_FAILURE(formed.keep(stages));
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
    claimStage(n);
    childtest::Outcome child =
        childtest::spawnChild(kStageLimit, {std::string(kStageVariable) + "=" + std::to_string(n),
                                            std::string(kFolderVariable) + "=" + mFolder});
    mOutput = child.output;
    ASSERT_TRUE(child.exited) << "stage " << n << ":\n" << child.output;
    ASSERT_EQ(child.exitCode, 0) << "stage " << n << ":\n" << child.output;
}

// ---- a stage ended by SIGKILL ----
constexpr const char* kKilledMark = "Killing the stage after its body:";

void Stages::runKilled(int n, const std::function<void()>& body)
{
    if (childtest::isChild()) {
        const char* stage = std::getenv(kStageVariable);
        if (stage == nullptr || std::atoi(stage) != n) {
            return;
        }
        onProcessThread(body);
        if (childResult() != 0) {
            fflush(stdout);
            fflush(stderr);
            _exit(childResult());
        }
        printf("%s %d\n", kKilledMark, n);
        fflush(stdout);
        fflush(stderr);
        kill(getpid(), SIGKILL);
    }
    claimStage(n);
    childtest::Outcome child =
        childtest::spawnChild(kStageLimit, {std::string(kStageVariable) + "=" + std::to_string(n),
                                            std::string(kFolderVariable) + "=" + mFolder});
    mOutput = child.output;
    ASSERT_FALSE(child.timedOut) << "stage " << n << ":\n" << child.output;
    ASSERT_FALSE(child.exited) << "stage " << n << " ended by itself:\n" << child.output;
    // Not a crash: the body passed and the kill came after it.
    ASSERT_NE(child.output.find(std::string(kKilledMark) + " " + std::to_string(n)), std::string::npos)
        << "stage " << n << ":\n"
        << child.output;
}
// ---- end a stage ended by SIGKILL ----

void Stages::takeDisk(const Stages& from, unsigned fromSlot, unsigned toSlot) const
{
    placeDisk(from, fromSlot, toSlot, linkImage);
}

void Stages::swapDisks(unsigned a, unsigned b) const
{
    if (childtest::isChild()) {
        return; // a child replays the test: the parent has moved the disks
    }
    const std::string aside = mFolder + "/swapping";
    ASSERT_NO_FATAL_FAILURE(linkImage(keptImage(mFolder, a), aside));
    ASSERT_NO_FATAL_FAILURE(linkImage(keptImage(mFolder, b), keptImage(mFolder, a)));
    ASSERT_NO_FATAL_FAILURE(linkImage(aside, keptImage(mFolder, b)));
    std::vector<Disk> disks = loadDisks(mFolder);
    for (Disk& disk : disks) {
        disk.slot = disk.slot == a ? b : disk.slot == b ? a : disk.slot;
    }
    saveDisks(mFolder, disks);
}

void Stages::copyDisk(const Stages& from, unsigned fromSlot, unsigned toSlot) const
{
    placeDisk(from, fromSlot, toSlot, copyImage);
}

void Stages::placeDisk(const Stages& from, unsigned fromSlot, unsigned toSlot,
                       void (*place)(const std::string&, const std::string&)) const
{
    if (childtest::isChild()) {
        return; // a child replays the test: the parent has placed the disk
    }
    ASSERT_NO_FATAL_FAILURE(place(keptImage(from.mFolder, fromSlot), keptImage(mFolder, toSlot)));
    std::vector<Disk> disks = std::filesystem::exists(mFolder + kDisksFile) ? loadDisks(mFolder) : std::vector<Disk>{};
    const std::vector<Disk> theirs = loadDisks(from.mFolder);
    const auto moved = std::find_if(theirs.begin(), theirs.end(), [&](const Disk& d) { return d.slot == fromSlot; });
    ASSERT_NE(moved, theirs.end()) << "no disk kept in slot " << fromSlot;
    std::erase_if(disks, [&](const Disk& d) { return d.slot == toSlot; });
    disks.push_back(Disk{toSlot, moved->sectors, moved->solidState});
    saveDisks(mFolder, disks);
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
