#include "ixo/eventlog/BinaryDiagFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

#include "ixo/eventlog/EventLogHost.h"
#include "ixo/eventlog/SoftwareVersion.h"
#include "ixo/system/SystemHooks.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using BinaryDiagFile = DiagnosticsUploadManager::BinaryDiagFile;

UINT32 bigEndianAt(const UINT8* header, size_t at)
{
    return static_cast<UINT32>(header[at]) << 24 | static_cast<UINT32>(header[at + 1]) << 16 |
           static_cast<UINT32>(header[at + 2]) << 8 | header[at + 3];
}

TEST(BinaryDiagFile, HeaderCarriesTypeVersionPlatformFirmwareTimeAndSize)
{
    // The platform type comes from the host management manager, as the system manager answers for it.
    installSystemHooks();
    BinaryDiagFile file("Probe.bin", BinaryDiagFile::kEventLog, BinaryDiagFile::kDataVersion, 8000);
    ASSERT_EQ(file.Open().value, StatusCode::Success);
    UINT8 buffer[BinaryDiagFile::kHeaderSize + 8];
    memset(buffer, 0xAA, sizeof buffer);
    const UINT32 before = static_cast<UINT32>(time(nullptr));
    ASSERT_EQ(file.AddHeader(reinterpret_cast<char*>(buffer)), 108);
    const UINT32 after = static_cast<UINT32>(time(nullptr));

    const UINT8 start[] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x10};
    EXPECT_EQ(memcmp(buffer, start, sizeof start), 0);
    const UINT8 size[] = {0x00, 0x00, 0x1F, 0x40};
    EXPECT_EQ(memcmp(buffer + 104, size, sizeof size), 0);
    EXPECT_GE(bigEndianAt(buffer, 92), before);
    EXPECT_LE(bigEndianAt(buffer, 92), after);
    // The firmware's version text: its first 32 characters, zero-padded.
    char version[32] = {};
    const std::string raw = version::rawSoftwareVersion();
    memcpy(version, raw.data(), std::min<size_t>(raw.size(), sizeof version));
    EXPECT_EQ(memcmp(buffer + 24, version, sizeof version), 0);
    for (size_t at : {16u, 20u, 56u, 60u, 64u, 88u, 96u, 100u}) {
        EXPECT_EQ(bigEndianAt(buffer, at), 0u) << "offset " << at;
    }
    EXPECT_EQ(buffer[108], 0xAA) << "written past the header";
}

TEST(BinaryDiagFile, WithoutAnAnswerThePlatformTypeIsZeroAndSaysSo)
{
    struct WithoutHost {
        WithoutHost() { SetEventLogHost(nullptr); }
        ~WithoutHost() { installSystemHooks(); }
    } withoutHost;
    BinaryDiagFile file("Unknown.bin", BinaryDiagFile::kEventLog, BinaryDiagFile::kDataVersion, 0);
    char buffer[BinaryDiagFile::kHeaderSize];
    const std::string console = testconsole::consoleOf([&] { EXPECT_EQ(file.AddHeader(buffer), 108); });
    EXPECT_EQ(bigEndianAt(reinterpret_cast<UINT8*>(buffer), 12), 0u);
    EXPECT_NE(console.find("BDM: Cannot find our platform type 0\n"), std::string::npos) << console;
}

TEST(BinaryDiagFile, TwoOpensAndOneUploadGiveOneHeader)
{
    BinaryDiagFile file("Twice.bin", BinaryDiagFile::kPerfLog, BinaryDiagFile::kDataVersion, 0);
    char buffer[BinaryDiagFile::kHeaderSize];
    ASSERT_EQ(file.Open().value, StatusCode::Success);
    ASSERT_EQ(file.Open().value, StatusCode::Success);
    EXPECT_EQ(file.MinimumReadSize(), 108);
    EXPECT_EQ(file.AddHeader(buffer), 108);
    EXPECT_EQ(file.MinimumReadSize(), 0);
    memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(file.AddHeader(buffer), 0);
    EXPECT_EQ(static_cast<UINT8>(buffer[0]), 0x55) << "a header not pending leaves the buffer alone";
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
}

TEST(BinaryDiagFile, DumpAddsTypeVersionSizeAndReadPosition)
{
    BinaryDiagFile file("Shown.bin", BinaryDiagFile::kZoneTable, BinaryDiagFile::kDataVersion, 0);
    std::ostringstream out;
    file.Dump(out);
    EXPECT_EQ(out.str().rfind("DiagFile Shown.bin\n", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("\n  Binary file type 3 Version 1 Size 0 ReadPtr 0\n"), std::string::npos) << out.str();
}

} // namespace
