// The booted unit's pack as a member disk is pulled and put back in the
// same boot: the hot-plug thread's removal and debounced insertion, the
// pack's records and logs on the way, and the returning disk taken in as a
// candidate for a fast resync. The unit falls into standby 300 board
// seconds after the utilisation daemon starts without host transports: the
// test ends well before that.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

class DiskPackHotPlugSystem : public teststate::TempFolderTest {
protected:
    std::string state() const { return (fs::path(root()) / "unit").string(); }

    // The serial number the bay's identity file gives.
    std::string serialOf(int slot) const
    {
        std::ifstream meta(fs::path(state()) / "disks" / ("slot0" + std::to_string(slot) + ".meta"));
        for (std::string line; std::getline(meta, line);) {
            if (line.rfind("serial=", 0) == 0) {
                return line.substr(7);
            }
        }
        return "";
    }
};

// The launcher's default disk, a 4 TB drive of 7,814,037,168 sectors, is
// 3.63TiB.
TEST_F(DiskPackHotPlugSystem, AMemberPulledAndPutBackIsTakenInForAFastResync)
{
    Appliance unit(state());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"DPM: created new diskpack ID = 0x", kStartupEnd}, &why)) << why;
    // The new pack's records are in the drives' caches until their periodic
    // flush: a pull now would take the disk out without them.
    unit.type("ixo dm flush");
    ASSERT_TRUE(unit.expectInOrder({"Finished DiskManager::GetInstance().FlushAllDrives()"}, &why)) << why;

    unit.type("sataDisk 1 pull");
    ASSERT_TRUE(unit.expectInOrder({"-------------- CALLING SYSTEM_REMOVE_DISK_EVENT for physical disk 1",
                                    "DiskPack after removing LD", "Number of missing disks\t\t: 1\n"},
                                   &why))
        << why;
    // The removal's output has ended: the replies below come whole.
    ASSERT_TRUE(unit.expectInOrder({"RemoveDisk(1): exiting"}, &why)) << why;
    // Logged records join the cached log a little after their echo.
    ASSERT_TRUE(unit.typeUntilReplyHolds(
        "ixo cachedlog", {"Executing command 'cachedlog' @ ", "] Diags-Collect: tt="},
        {"DPM::hotPlug: SlotNumber = 1, op = REMOVE", "SM: remove physical disk 1 (logical disk ", "Capacity: Free="},
        &why))
        << why;
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo cacheduserlog",
                                         {"Executing command 'cacheduserlog' @ ", "] Diags-Collect: tt="},
                                         {"Drive removed from bay 1."}, &why))
        << why;

    unit.type("sataDisk 1 insert");
    ASSERT_TRUE(
        unit.expectInOrder({"-------------- Powering up physical disk 1",
                            "-------------- DEBOUNCING SYSTEM_ADD_DISK_EVENT for physical disk 1",
                            "identified as a candidate for fast resync", "SPMM: >>>> DiskMounted, SlotStatus[1]"},
                           &why))
        << why;
    const std::string contains = "Bay 1 contains serial number: " + serialOf(1) + ", capacity: 3.63TiB";
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo cacheduserlog",
                                         {"Executing command 'cacheduserlog' @ ", "] Diags-Collect: tt="},
                                         {"Drive inserted into bay 1.", contains.c_str()}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
