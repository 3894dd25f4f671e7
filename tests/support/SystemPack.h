// A real pack for the system manager's tests, loaded by the system
// manager's own start-up (SystemManager::Initialize, whose pack load finds
// the pack on the disks and runs both load stages).
//
// The pack is made in a stage of its own: the region stack's disks
// (tests/support/RegionStack.h), which form a new pack, the zone manager's
// load with clear-disk (the zone table created, "No valid ZIS found -
// creating", and zones 0 and 1 made), the further metadata zones laid out
// by ZoneLayout, all flushed to the images and kept. The test's own stages
// then run on those images, and every load they make reads the real pack:
//
//     regionstack::Stages stages;
//     stages.run(1, [&] { systempack::layNewPack(stages); });
//     stages.run(2, [&] {
//         systempack::SystemPack pack(stages);         // the kept disks
//         ASSERT_TRUE(pack.startUp());                 // the pack loaded
//         ... pack.keep(stages) for a stage after it ...
//     });
//     // stages.output(): what the last stage printed.
//
// or, for a test of one process on the pack, passesOnPack below.
//
// Stage bodies run on a thread the process made. Link the test program
// with zelko_j1_harness, zelko_region_stack, zelko_disk_stack and
// zelko_kernel.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ixo/foundation/FlashConfigData.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/J1HarnessKernel.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/PackStartForward.h"
#include "tests/support/RegionStack.h"
#include "tests/support/Zone0TableSupport.h"
#include "tests/support/ZoneLayout.h"

namespace systempack {

constexpr unsigned kDisks = 2;
// The board's time runs this much faster than the host's in the tests on a
// pack: start-up's waits pass quickly, while the deadlock watchdog's four
// minutes still outlast the load's check of the pack on a busy host.
constexpr double kClockScale = 10;
// The last metadata zone laid out: the logs keep records outside zone 0.
constexpr unsigned long kLastMetadataZone = 5;
// In the stages' folder while the kept pack has had no second load stage:
// its first runs as a new pack's does (the cluster manager, for one,
// creates its header then and refuses a pack without one later).
constexpr const char* kFirstLoadPending = "/first-load-pending";
// The default LUN of the packs laid here, in TiB ("maxlunsize", read when
// the first load writes the CAT manager's table). The load gives a pack
// without LUNs that LUN and makes all its CAT zones at once: those of the
// 64 TiB a unit defaults to would not fit on small disks.
constexpr unsigned long kDefaultLunTiB = 1;

// A stage's body: a new pack on these disks, laid out (with the zones
// `moreZones` adds) and kept for the stages after it.
inline void layNewPack(const regionstack::Stages& stages, std::vector<regionstack::Disk> disks,
                       const std::function<void(ZoneLayout&)>& moreZones = {})
{
    regionstack::RegionStack stack(std::move(disks));
    ASSERT_NO_FATAL_FAILURE(stack.start());
    ASSERT_EQ(ZoneManager::GetInstance()->Initialize().value, StatusCode::Success);
    ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true));
    ASSERT_NO_FATAL_FAILURE(zone0test::writeEmptyTable());
    SystemManager::GetInstance()->setClearDiskRequested(false);
    ZoneLayout layout;
    for (unsigned long zone = 1; zone < kLastMetadataZone;) {
        ASSERT_EQ(layout.AddZone(ZoneLayout::Entry::Mirrored, {0, 1}, zone, ZoneLayout::Entry::MetadataFlag).value,
                  StatusCode::Success);
    }
    if (moreZones) {
        ASSERT_NO_FATAL_FAILURE(moreZones(layout));
    }
    stack.flush();
    ASSERT_NO_FATAL_FAILURE(stack.keep(stages));
    std::ofstream(stages.folder() + kFirstLoadPending);
}

// The same on `disks` 2 TB disks.
inline void layNewPack(const regionstack::Stages& stages, unsigned disks = kDisks,
                       const std::function<void(ZoneLayout&)>& moreZones = {})
{
    layNewPack(stages, regionstack::disksInSlots(disks), moreZones);
}

// The system's second load stage, after a test's own step.
class SecondStageHook : public PackStartForward {
public:
    bool LoadDiskPack2() override
    {
        if (before) {
            before();
        }
        return PackStartForward::LoadDiskPack2();
    }

    std::function<void()> before;
};

// In a later stage: the kept pack's disks in their bays, for the system
// manager's own start-up.
class SystemPack {
public:
    explicit SystemPack(const regionstack::Stages& stages) : mStack(stages), mFolder(stages.folder()) {}

    // The board's clock kClockScale times fast (with `fastClock`), the disks
    // started and the system manager's own start-up run; true when it
    // loaded the pack. `beforeSecondStage` runs once the disk pack manager
    // has committed to the pack, before the second load stage.
    [[nodiscard]] bool startUp(bool fastClock = true, std::function<void()> beforeSecondStage = {})
    {
        if (fastClock) {
            vx::clockScaleSet(kClockScale);
        }
        mStack.startDisks();
        // The journal memory and "/SHJ1" as the kernel makes them: the pack
        // load maps them.
        if (::testing::Test::HasFatalFailure() || !nvramregions::create() || !j1harness::startKernelJournal()) {
            return false;
        }
        SystemManager* system = SystemManager::GetInstance();
        // The tests make the LUNs they need: one the utilisation daemon made
        // meanwhile would take the numbers they expect.
        HAManager::GetInstance()->autoLunCreate = false;
        // Never destroyed: the pack may still ask while the process exits.
        static SecondStageHook* const hook = new SecondStageHook;
        hook->install();
        const bool firstLoad = std::filesystem::exists(mFolder + kFirstLoadPending);
        if (firstLoad &&
            FlashConfigData::GetInstance()->SetValueUint32(FlashConfigData::MaxLunSize, kDefaultLunTiB).failed()) {
            ADD_FAILURE() << "no default LUN size set";
            return false;
        }
        hook->before = [firstLoad, beforeSecondStage = std::move(beforeSecondStage)] {
            if (firstLoad) {
                SystemManager::GetInstance()->setNewPack(); // as the disk pack manager does for a new pack
            }
            if (beforeSecondStage) {
                beforeSecondStage();
            }
        };
        const bool loaded = system->Initialize(false, false, false, false, 0) && system->mDiskPackLoaded &&
                            !::testing::Test::HasFatalFailure();
        // The test plays a host told the medium is ready: with no host, the
        // utilisation daemon puts the unit in standby once its transport
        // check comes due, and the standby's hold on the pack stops a stage
        // that runs long on a loaded machine. No transport is counted up: a
        // transport up at the media access would bounce its link.
        if (loaded && mHostConnected) {
            HRManager::GetInstance()->mediaReady = true;
        }
        return loaded;
    }

    // What the loaded pack holds on the images, for the next stage: the
    // journal, the zone metadata and the region caches written out.
    void keep(const regionstack::Stages& stages)
    {
        (void)J2Manager::GetInstance()->forceFlush(false); // the flush below reports what stays
        MetaDataTracker::FlushMadeCache(SystemManager::GetInstance()->pMetaDataTracker, "pMetaDataTracker");
        mStack.flush();
        mStack.keep(stages);
        if (SystemManager::GetInstance()->mDiskPackLoaded) {
            std::filesystem::remove(stages.folder() + kFirstLoadPending);
        }
    }

    regionstack::RegionStack& stack() { return mStack; }

    // Before startUp: no host, as on a unit nothing is plugged into.
    void unplugHost() { mHostConnected = false; }

private:
    regionstack::RegionStack mStack;
    std::string mFolder;
    bool mHostConnected = true;
};

// As childtest::passesInChild, on a real pack: a child lays a new pack
// out, then `body` runs in a child of its own on those disks (on a process
// thread) and brings the system up with SystemPack::startUp; each child is
// expected to pass. The second child's output.
inline std::string passesOnPack(const std::function<void(SystemPack&)>& body)
{
    regionstack::Stages stages;
    stages.run(1, [&] { layNewPack(stages); });
    if (::testing::Test::HasFatalFailure()) {
        return {};
    }
    stages.run(2, [&] {
        SystemPack pack(stages);
        body(pack);
    });
    return stages.output();
}

} // namespace systempack
