// The consistency battery's zone-manager entry on a real pack: it runs the
// zone manager's check of the three zone-table copies, and its verbose form
// also reads the zones' recovery blocks.
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "ixo/debug/DebugConsistencyCheck.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"

namespace {

using namespace zonedatatest;

// Returns the entry's printed report and hands its result back through `status`. The result of
// Find is used directly, so an entry named "zm" has to be registered.
std::string runEntry(bool verbose, StatusCode::Code& status)
{
    std::ostringstream out;
    onProcessThread([&] { status = ConsistencyCheck::Find("zm")->Run(out, verbose).value; });
    return out.str();
}

TEST(ZoneManagerBattery, TheEntryChecksTheCopiesAndVerboselyTheRecoveryBlocks)
{
    regionstack::Stages stages;
    stages.run(1, [&] {
        regionstack::RegionStack stack;
        startStack(stack);
        ASSERT_NO_FATAL_FAILURE(loadPack());
        const Entry entry = lookup(addZone(Entry::HStripe4, {0, 1, 2, 3}));
        // Spoils the recovery block of one region, slot 5, while the three table copies stay
        // intact. Both runs below see this same pack, so any difference between them comes from
        // the verbose flag.
        onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(RegionManager::GetInstance()
                          ->InvalidateRecoveryBlock(entry.mLogicalDisk[5], entry.mRegionNumber[5], iot)
                          .value,
                      StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        });
        // Starts as a failure, so Success can only come from the run itself.
        StatusCode::Code status = StatusCode::InternalError;
        const std::string quick = runEntry(false, status);
        EXPECT_EQ(status, StatusCode::Success);
        for (const char* copy : {"#0", "#1", "#2"}) {
            EXPECT_NE(quick.find(std::string("All checks passed OK for copy ") + copy), std::string::npos) << quick;
        }
        // The quick run succeeds in spite of the spoiled block, which shows that it does not read
        // recovery blocks.
        EXPECT_EQ(quick.find("Checksum validation FAILED"), std::string::npos) << quick;
        // Here the report's text is what counts: the spoiled block has to show up in it.
        const std::string verbose = runEntry(true, status);
        EXPECT_NE(verbose.find("Checksum validation FAILED"), std::string::npos) << verbose;
    });
}

} // namespace
