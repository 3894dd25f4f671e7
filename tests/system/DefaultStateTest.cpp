// A unit on the state folder the launcher makes with its defaults, booted
// as a new user boots it.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class DefaultState : public teststate::TempFolderTest {};

TEST_F(DefaultState, TheBootRecordFindsTheSerialNumberOfTheBoardsPlatform)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    unit.type("ixo cachedlog");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'cachedlog' @ "}, &why)) << why;
    const size_t dump = unit.lastFound();
    ASSERT_TRUE(unit.expectInOrder({"SYSTEM BOOTING:\n", ": ELM: Boot Tolven ", ": RebootReason: "}, &why)) << why;
    const std::string records = unit.console().substr(dump, unit.lastFound() - dump);
    EXPECT_EQ(records.find("PLATFORM AND SERIAL NUMBER MISMATCH"), std::string::npos) << records;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
