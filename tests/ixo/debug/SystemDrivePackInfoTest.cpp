#include "ixo/debug/SystemDrivePackInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

#include "ixo/foundation/Assert.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DeathOutput.h"

using testconsole::consoleOf;

namespace {

std::string dumpOf(const SYSTEM_DRIVE_PACK_INFO& info)
{
    std::ostringstream out;
    info.Dump(out);
    return out.str();
}

TEST(SystemDrivePackInfo, StartsUnsetAndDumpsNotSetUntilThePackIsLoaded)
{
    EXPECT_FALSE(SystemDrivePackInfo.mZoneSet || SystemDrivePackInfo.mRegionSet || SystemDrivePackInfo.mClusterSet ||
                 SystemDrivePackInfo.mMaxDefaultLBASet || SystemDrivePackInfo.mBladeSet ||
                 SystemDrivePackInfo.mNodeSet);
    SYSTEM_DRIVE_PACK_INFO info{};
    consoleOf([&] {
        info.SetBlade(0);
        info.SetNode(3);
    });
    EXPECT_EQ(dumpOf(info), "\n"
                            " ZoneSize        : NOT SET\n"
                            " RegionSize      : NOT SET\n"
                            " ClusterSize     : NOT SET\n"
                            " MAX_DEFAULT_LBA : NOT SET\n"
                            " Blade Number    : 0\n"
                            " Node Number     : 3\n"
                            "\n");
}

TEST(SystemDrivePackInfo, DumpsALoadedPackInHexAndSizeFormsAndKeepsTheStreamsFormat)
{
    SYSTEM_DRIVE_PACK_INFO info{};
    consoleOf([&] {
        info.SetRegionSize(1536 * 1024);
        info.SetZoneSize(24 * 1536 * 1024);
        info.SetClusterSizeBits(12);
        info.SetMaxDefaultLBA(1ull << 35);
        info.SetBlade(0);
        info.SetNode(12);
    });
    std::ostringstream out;
    out << std::hex << std::setfill('*') << std::uppercase;
    info.Dump(out) << 255;
    EXPECT_EQ(out.str(), "\n"
                         " ZoneSize        : 0x02400000 (36.00MiB)\n"
                         " RegionSize      : 0x00180000 (1.50MiB)\n"
                         " ClusterSize     : 0x00001000 (4.00KiB)\n"
                         " MAX_DEFAULT_LBA : 0x0000000800000000 (~16.00TiB)\n"
                         " Blade Number    : 0\n"
                         " Node Number     : 12\n"
                         "\n"
                         "FF");
    EXPECT_EQ(out.fill(), '*');
}

TEST(SystemDrivePackInfo, OneBlockLbaAndASetRegionSizeOfZero)
{
    SYSTEM_DRIVE_PACK_INFO info{};
    consoleOf([&] {
        info.SetMaxDefaultLBA(1);
        info.SetRegionSize(0);
    });
    const std::string dump = dumpOf(info);
    EXPECT_NE(dump.find(" MAX_DEFAULT_LBA : 0x0000000000000001 (~512B)\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" RegionSize      : NOT SET\n"), std::string::npos) << dump;
}

TEST(SystemDrivePackInfo, ClusterSizeBitsDeriveTheOtherClusterFields)
{
    struct Case {
        UINT32 bits;
        UINT32 size;
        UINT64 sectors;
        UINT32 sectorBits;
    };
    for (const Case& c : {Case{12, 4096, 8, 3}, Case{9, 512, 1, 0}}) {
        SCOPED_TRACE(c.bits);
        SYSTEM_DRIVE_PACK_INFO info{};
        std::string console = consoleOf([&] { info.SetClusterSizeBits(c.bits); });
        EXPECT_NE(console.find("*** Someone is setting 'ClusterSizeBits' to '" + std::to_string(c.bits) + "' ***\n"),
                  std::string::npos)
            << console;
        EXPECT_TRUE(info.mClusterSet);
        EXPECT_EQ(info.mClusterSizeBits, c.bits);
        EXPECT_EQ(info.mClusterSize, c.size);
        EXPECT_EQ(info.GetClusterSize(), c.size);
        EXPECT_EQ(info.mClusterSectors, c.sectors);
        EXPECT_EQ(info.mClusterSectorBits, c.sectorBits);
    }
}

struct Field {
    const char* name;
    std::function<void(SYSTEM_DRIVE_PACK_INFO&, UINT64)> set;
    std::function<UINT64(const SYSTEM_DRIVE_PACK_INFO&)> read;
};

const Field kFields[] = {
    {"ZoneSize", [](auto& i, UINT64 v) { i.SetZoneSize(v); }, [](const auto& i) { return i.GetZoneSize(); }},
    {"RegionSize", [](auto& i, UINT64 v) { i.SetRegionSize(v); }, [](const auto& i) { return i.GetRegionSize(); }},
    {"MaxDefaultLBA", [](auto& i, UINT64 v) { i.SetMaxDefaultLBA(v); },
     [](const auto& i) { return i.GetMaxDefaultLBA(); }},
    {"Blade", [](auto& i, UINT64 v) { i.SetBlade(v); }, [](const auto& i) { return i.mBlade; }},
    {"Node", [](auto& i, UINT64 v) { i.SetNode(v); }, [](const auto& i) { return i.mNode; }},
};

TEST(SystemDrivePackInfo, EveryWriteIsReportedAndASecondWriteReplacesTheFirst)
{
    for (const Field& f : kFields) {
        SCOPED_TRACE(f.name);
        SYSTEM_DRIVE_PACK_INFO info{};
        std::string first = consoleOf([&] { f.set(info, 7); });
        std::string second = consoleOf([&] { f.set(info, 9); });
        const std::string prefix = std::string("*** Someone is setting '") + f.name + "' to '";
        EXPECT_NE(first.find(prefix + "7' ***\n"), std::string::npos) << first;
        EXPECT_NE(second.find(prefix + "9' after it has already been set ***\n"), std::string::npos) << second;
        std::string reads = consoleOf([&] { EXPECT_EQ(f.read(info), 9u); });
        EXPECT_EQ(reads, "");
    }
}

TEST(SystemDrivePackInfo, ClearZeroesASetValueAndLeavesAnUnsetOneAlone)
{
    SYSTEM_DRIVE_PACK_INFO info{};
    consoleOf([&] {
        info.SetZoneSize(4096);
        info.SetRegionSize(512);
        info.SetClusterSizeBits(12);
    });
    info.ClearZoneSize();
    info.ClearRegionSize();
    info.ClearClusterSizeBits();
    EXPECT_FALSE(info.mZoneSet || info.mRegionSet || info.mClusterSet);
    EXPECT_EQ(info.mZoneSize + info.mRegionSize + info.mClusterSize + info.mClusterSizeBits + info.mClusterSectors +
                  info.mClusterSectorBits,
              0u);

    // A clear of what is not set must not touch a value written without
    // the setter.
    SYSTEM_DRIVE_PACK_INFO raw{};
    raw.mZoneSize = 5;
    raw.mRegionSize = 6;
    raw.mClusterSize = 7;
    raw.ClearZoneSize();
    raw.ClearRegionSize();
    raw.ClearClusterSizeBits();
    EXPECT_EQ(raw.mZoneSize, 5u);
    EXPECT_EQ(raw.mRegionSize, 6u);
    EXPECT_EQ(raw.mClusterSize, 7u);
}

class SystemDrivePackInfoDeathTest : public DeathTestFixture {};

TEST_F(SystemDrivePackInfoDeathTest, GuardedGetOfAnUnsetValueWarnsAndFailsTheAssertion)
{
    struct Case {
        const char* name;
        const char* flag;
        const char* function;
        std::function<void(SYSTEM_DRIVE_PACK_INFO&)> get;
    };
    const Case cases[] = {
        {"ZoneSize", "mZoneSet", "GetZoneSize", [](auto& i) { i.GetZoneSize(); }},
        {"RegionSize", "mRegionSet", "GetRegionSize", [](auto& i) { i.GetRegionSize(); }},
        {"ClusterSize", "mClusterSet", "GetClusterSize", [](auto& i) { i.GetClusterSize(); }},
        {"MaxDefaultLBA", "mMaxDefaultLBASet", "GetMaxDefaultLBA", [](auto& i) { i.GetMaxDefaultLBA(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                sendStdoutToStderr();
                SYSTEM_DRIVE_PACK_INFO info{};
                // Set and cleared again: a cleared value is as unset as a new one.
                consoleOf([&] {
                    info.SetZoneSize(1);
                    info.SetRegionSize(1);
                    info.SetClusterSizeBits(12);
                });
                info.ClearZoneSize();
                info.ClearRegionSize();
                info.ClearClusterSizeBits();
                c.get(info);
            },
            ::testing::ExitedWithCode(kAssertExitStatus),
            std::string("\\*\\*\\*\\* Someone is trying to get '") + c.name +
                "' before it's been set! \\*\\*\\*\\*\n(.|\n)*Assertion failed: " + c.flag +
                "\n(.|\n)*Function   : " + c.function + "\n");
    }
}

TEST_F(SystemDrivePackInfoDeathTest, ClusterSmallerThanABlockFailsTheAssertion)
{
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            SYSTEM_DRIVE_PACK_INFO info{};
            info.SetClusterSizeBits(8);
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Assertion failed: mClusterSizeBits \\(8\\) asserted to be  >= \\(9\\) \\(9\\)\n(.|\n)*"
        "Function   : SetClusterSizeBits\n");
}

} // namespace
