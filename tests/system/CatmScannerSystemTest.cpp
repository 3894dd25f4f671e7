// The CAT scanner on the booted unit: its thread starts with the system,
// its record is made in zone 0 by the first pack load only, and it idles
// with nothing queued.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/EventLogListing.h"
#include "tests/system/PackImages.h"

namespace {

namespace fs = std::filesystem;
using namespace packimages;
using systemtest::Appliance;
using systemtest::eventLogHolding;
using systemtest::kStartupEnd;

// Compared as exact text with the event log, where it must turn up once after two boots.
constexpr const char* kRecordCreated = "CATMScan: Successfully created Zone0 entry for the CATMScanner.";

class CatmScannerSystem : public teststate::TempFolderTest {
protected:
    // Both boots take this one path, so the second starts on what the first left there.
    fs::path state() const { return fs::path(root()) / "unit"; }
};

// The gtest ASSERT macros return from a void function only, and from this one alone, so the caller
// wraps the call in ASSERT_NO_FATAL_FAILURE to end the test as well.
void boot(const fs::path& state)
{
    std::string why;
    Appliance unit(state.string());
    ASSERT_TRUE(unit.expectInOrder({"tCATMScan thread created", "CATM Scanner LoadDiskPack passed", kStartupEnd}, &why))
        << why;
    unit.type("ixo dm flush");
    // Waiting for this word on the console holds the power-off back until the line typed after the
    // flush has been carried out.
    unit.type("ixo eventpost flushed");
    ASSERT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

TEST_F(CatmScannerSystem, StartsWithTheSystemAndMakesItsRecordOnce)
{
    ASSERT_NO_FATAL_FAILURE(boot(state()));
    std::string why;
    Appliance again(state().string());
    ASSERT_TRUE(again.expectInOrder({"CATM Scanner LoadDiskPack passed", kStartupEnd}, &why)) << why;
    const std::string log = eventLogHolding(again, {kRecordCreated, "SYSTEM BOOTING"});
    // The log carries over from the first boot, so a count of 1 after the second shows that no
    // second record was made.
    EXPECT_EQ(countOf(log, kRecordCreated), 1u) << log;
    EXPECT_TRUE(again.typeUntilReplyHolds("ixo catmscan state", {"CATMScanner is: ", "===="},
                                          {"CATMScanner is:  Idle", "(None)"}, &why))
        << why;
    EXPECT_EQ(again.powerOff(), 0) << again.console();
}

} // namespace
