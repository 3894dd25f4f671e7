#include <gtest/gtest.h>
#include <string>

#include "kernel/disk/diskSense.h"
#include "tests/support/ConsoleOutput.h"

namespace {

struct SenseCase {
    UINT8 key;
    UINT8 code;
    UINT8 qualifier;
    DiskInterfaceReturnCode expected;
    DiskSensePostProcessType processType;
};

// Each level of the table, a miss at each level, and a key not in it.
const SenseCase kSenseCases[] = {
    {0x0, 0x00, 0x00, DISK_OK, SENSE_POSTP_NONE},
    {0x1, 0x17, 0x01, DISK_ERROR_CHANNEL_RECOVERED, SENSE_POSTP_NONE},
    {0x2, 0x04, 0x00, DISK_ERROR_ACCESS_TIMEOUT, SENSE_POSTP_NONE},
    {0x2, 0x04, 0x01, DISK_ERROR_ACCESS_TIMEOUT, SENSE_POSTP_RETRY},
    {0x2, 0x04, 0x02, DISK_ERROR_DISK_START_FAILED, SENSE_POSTP_NONE},
    {0x2, 0x04, 0x03, DISK_ERROR_CHANNEL_FAILED, SENSE_POSTP_NONE},
    {0x2, 0x04, 0x0A, DISK_ERROR_ACCESS_TIMEOUT, SENSE_POSTP_RETRY},
    {0x2, 0x04, 0x0C, DISK_ERROR_ACCESS_TIMEOUT, SENSE_POSTP_NONE},
    {0x2, 0x04, 0x11, DISK_ERROR_CHANNEL_TIMEOUT, SENSE_POSTP_SPINUP},
    {0x2, 0x04, 0xF0, DISK_ERROR_ACCESS_TIMEOUT, SENSE_POSTP_NONE},
    {0x2, 0x04, 0x55, DISK_ERROR_ACCESS_TIMEOUT, SENSE_POSTP_RETRY}, // the code's own result
    {0x2, 0x3A, 0x00, DISK_ERROR_ACCESS_TIMEOUT, SENSE_POSTP_RETRY}, // the key's own result
    {0x3, 0x11, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0x4, 0x44, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0x4, 0x41, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0x4, 0x03, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0x4, 0x08, 0x00, DISK_ERROR_ADAPTER, SENSE_POSTP_DUMP},
    {0x5, 0x24, 0x00, DISK_ERROR_COMMAND_BAD_PARAMS, SENSE_POSTP_NONE},
    {0x5, 0x20, 0x00, DISK_ERROR_UNSUPPORTED_COMMAND, SENSE_POSTP_NONE},
    {0x5, 0x20, 0x20, DISK_ERROR_UNSUPPORTED_COMMAND, SENSE_POSTP_NONE},
    {0x5, 0x20, 0xF3, DISK_ERROR_COMMAND_BAD_PARAMS, SENSE_POSTP_NONE},
    {0x5, 0x20, 0x07, DISK_ERROR_UNSUPPORTED_COMMAND, SENSE_POSTP_NONE},
    {0x6, 0x29, 0x00, DISK_UNIT_ATTENTION, SENSE_POSTP_NONE},
    {0x6, 0x29, 0x01, DISK_UNIT_ATTENTION, SENSE_POSTP_NONE},
    {0x6, 0x29, 0x02, DISK_ERROR_DISK_START_FAILED, SENSE_POSTP_NONE},
    {0x6, 0x2A, 0x01, DISK_ERROR_DISK_START_FAILED, SENSE_POSTP_NONE},
    {0x7, 0x04, 0x14, DISK_ERROR_OUT_OF_BLOCKS, SENSE_POSTP_NONE},
    {0x7, 0x04, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0x7, 0x27, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0x8, 0x00, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0x9, 0x00, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0xA, 0x00, 0x00, DISK_ERROR_CHANNEL_TIMEOUT, SENSE_POSTP_NONE},
    {0xB, 0x47, 0x03, DISK_ERROR_CHANNEL_TIMEOUT, SENSE_POSTP_PRIVATE_RETRY},
    {0xC, 0x00, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0xD, 0x00, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0xE, 0x1D, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0xF, 0x00, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
    {0x10, 0x00, 0x00, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE}, // no such key
    {0x70, 0x04, 0x11, DISK_ERROR_CHANNEL_MEDIA, SENSE_POSTP_NONE},
};

ScsiSenseBuffer senseOf(UINT8 key, UINT8 code, UINT8 qualifier) { return ScsiSenseBuffer{1, key, code, qualifier}; }

TEST(DiskSense, MapsEachLevelOfTheTable)
{
    for (const SenseCase& c : kSenseCases) {
        DiskSensePostProcessType processType = SENSE_POSTP_UA;
        DiskInterfaceReturnCode code =
            diskConvertSenseCodeToDiskInterfaceReturnCode(senseOf(c.key, c.code, c.qualifier), &processType, 0);
        EXPECT_EQ(code, c.expected) << std::hex << "key " << int(c.key) << " code " << int(c.code) << " qual "
                                    << int(c.qualifier);
        EXPECT_EQ(processType, c.processType)
            << std::hex << "key " << int(c.key) << " code " << int(c.code) << " qual " << int(c.qualifier);
    }
}

TEST(DiskSense, AnAdapterResultIsPrintedEvenWithoutTrace)
{
    DiskSensePostProcessType processType = SENSE_POSTP_NONE;
    // What is printed is what counts here, not the codes.
    std::string quiet = testconsole::consoleOf(
        [&] { (void)diskConvertSenseCodeToDiskInterfaceReturnCode(senseOf(0x3, 0x11, 0x00), &processType, 0); });
    EXPECT_EQ(quiet, "");
    std::string dump = testconsole::consoleOf(
        [&] { (void)diskConvertSenseCodeToDiskInterfaceReturnCode(senseOf(0x4, 0x08, 0x00), &processType, 0); });
    EXPECT_NE(dump.find("diskConvertSenseCodeToDiskInterfaceReturnCode: found Sense Result = 0x01, errorCode = "
                        "DISK_ERROR_ADAPTER(0x09), type = 0x04 \n"),
              std::string::npos)
        << dump;
}

TEST(DiskSense, TraceNamesTheLevelThatMissed)
{
    DiskSensePostProcessType processType = SENSE_POSTP_NONE;
    // What is printed is what counts here, not the codes.
    auto traced = [&](ScsiSenseBuffer sense) {
        return testconsole::consoleOf(
            [&] { (void)diskConvertSenseCodeToDiskInterfaceReturnCode(sense, &processType, 1); });
    };
    std::string qualifierMiss = traced(senseOf(0x2, 0x04, 0x55));
    EXPECT_NE(qualifierMiss.find("found key = 0x02\n"), std::string::npos) << qualifierMiss;
    EXPECT_NE(qualifierMiss.find("found code = 0x04\n"), std::string::npos) << qualifierMiss;
    EXPECT_NE(qualifierMiss.find("Sense Key/Additional Sense Code/Qualifier 0x02/0x04/0x55 was not found in table\n"),
              std::string::npos)
        << qualifierMiss;
    EXPECT_NE(qualifierMiss.find("status: DISK_ERROR_ACCESS_TIMEOUT(0x06)\n"), std::string::npos) << qualifierMiss;
    std::string codeMiss = traced(senseOf(0x6, 0x2A, 0x00));
    EXPECT_NE(codeMiss.find("Sense Key/Additional Sense Code 0x06/0x2A was not found in table\n"), std::string::npos)
        << codeMiss;
    std::string keyMiss = traced(senseOf(0x12, 0x00, 0x00));
    EXPECT_NE(keyMiss.find("Sense Key 0x12 was not found in table\n"), std::string::npos) << keyMiss;
    EXPECT_EQ(keyMiss.find("found Sense Result"), std::string::npos) << keyMiss;
}

TEST(DiskSense, UnitAttentionAndUnderrunPassOnlyWhenTheRequestAllowsThem)
{
    struct Case {
        DiskInterfaceReturnCode code;
        UINT32 eflags;
        DiskInterfaceReturnCode expected;
    };
    const Case cases[] = {
        {DISK_UNIT_ATTENTION, DISK_EFLAG_UNIT_ATTENTION_OK, DISK_OK},
        {DISK_UNIT_ATTENTION, DISK_EFLAG_UNDERRUN_OK, DISK_ERROR_CHANNEL_MEDIA},
        {DISK_UNIT_ATTENTION, DISK_EFLAG_NO_FLAGS_SET, DISK_ERROR_CHANNEL_MEDIA},
        {DISK_ERROR_UNDERRUN, DISK_EFLAG_UNDERRUN_OK, DISK_OK},
        {DISK_ERROR_UNDERRUN, DISK_EFLAG_UNDERRUN_OK | DISK_EFLAG_UNIT_ATTENTION_OK, DISK_OK},
        {DISK_ERROR_UNDERRUN, DISK_EFLAG_UNIT_ATTENTION_OK, DISK_ERROR_CHANNEL_MEDIA},
        {DISK_OK, DISK_EFLAG_NO_FLAGS_SET, DISK_OK},
        {DISK_ERROR_CHANNEL_MEDIA, DISK_EFLAG_UNDERRUN_OK, DISK_ERROR_CHANNEL_MEDIA},
        {DISK_ERROR_OUT_OF_BLOCKS, DISK_EFLAG_NO_FLAGS_SET, DISK_ERROR_OUT_OF_BLOCKS},
        {DISK_IO_PENDING, DISK_EFLAG_NO_FLAGS_SET, DISK_IO_PENDING},
        {DiskInterfaceReturnCode(77), DISK_EFLAG_NO_FLAGS_SET, DiskInterfaceReturnCode(77)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diskProcessErrors(0, c.code, c.eflags), c.expected) << c.code << " eflags " << c.eflags;
    }
}

TEST(DiskSense, TheLogKeepsTheLatestEntriesInItsFormat)
{
    diskInitSenseLog();
    char text[8192];
    (void)diskDumpSenseLogCore(text, sizeof(text), nullptr); // starts empty
    for (UINT32 n = 0; n < kDiskSenseLogEntries + 3; ++n) {
        ScsiSenseBuffer sense = senseOf(UINT8(n % 16), UINT8(n), 0xA5);
        diskAddToSenseLog(n % 12, &sense);
    }
    int resid = -1;
    int length = diskDumpSenseLogCore(text, sizeof(text), &resid);
    ASSERT_GT(length, 0);
    EXPECT_EQ(resid, int(sizeof(text)) - length);
    std::string dump(text, size_t(length));
    EXPECT_NE(dump.find("Sense Code Log"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Additional Sense Code = 0x02,"), std::string::npos) << "the oldest went:\n" << dump;
    EXPECT_NE(dump.find("Disk = 03, Key = 0x03, Additional Sense Code = 0x03, Additional Sense Qualifier = 0xA5"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("Disk = 10, Key = 0x06, Additional Sense Code = 0x16, Additional Sense Qualifier = 0xA5"),
              std::string::npos)
        << dump;
    EXPECT_EQ(testconsole::linesOf(dump).size(), size_t(kDiskSenseLogEntries) + 1);
}

} // namespace
