// The disk queues' console commands on the booted unit: the queue's file is
// part of the storage process and registers them at its start.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;

class DiskQueueSystem : public teststate::TempFolderTest {};

TEST_F(DiskQueueSystem, QueueReorderingIsOnAfterStartAndTheConsoleSwitchesIt)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({systemtest::kStartupEnd}, &why)) << why;

    unit.type("ixo queueReorder");
    ASSERT_TRUE(
        unit.expectInOrder({"Executing command 'queueReorder' @ ", "Disk queue reordering is currently ON\n"}, &why))
        << why;
    unit.type("ixo queueReorder off");
    ASSERT_TRUE(unit.expectInOrder({"Disk queue reordering is now OFF\n"}, &why)) << why;
    unit.type("ixo dqerr 1 flush");
    ASSERT_TRUE(unit.expectInOrder({"DiskQueue #1 command flush error injection frequency is 0.\n"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
