#include "kernel/disk/diskNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    const char* (*function)(UINT32);
    const char* functionName;
    UINT32 code;
    const char* expected;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c)
{
    return out << c.functionName << "(0x" << std::hex << c.code << ")";
}

#define NAME_CASE(fn, code, text) \
    NameCase { fn, #fn, code, text }

const NameCase kNameCases[] = {
    NAME_CASE(getDiskReturnStatusAsString, 0, "DISK_OK"),
    NAME_CASE(getDiskReturnStatusAsString, 10, "DISK_ERROR_COMMAND_BAD_PARAMS"),
    NAME_CASE(getDiskReturnStatusAsString, 25, "DISK_IO_TIMEOUT_NOTIFY"),
    NAME_CASE(getDiskReturnStatusAsString, 26, "Unknown Disk Status Code"),
    NAME_CASE(getDiskReturnStatusAsString, 254, "Unknown Disk Status Code"),
    NAME_CASE(getDiskReturnStatusAsString, 255, "DISK_RETURN_CODE_INVALID"),
    NAME_CASE(getDiskReturnStatusAsString, 0xFFFFFFFF, "Unknown Disk Status Code"),
    NAME_CASE(getDiskCommandAsString, 0, "DISK_READ_CMD"),
    NAME_CASE(getDiskCommandAsString, 26, "DISK_GET_INSERT_SEQNO_CMD"),
    NAME_CASE(getDiskCommandAsString, 27, "Unknown Disk Command Code"),
    NAME_CASE(getDiskCommandAsString, 4097, "DISK_2_GET_INTERFACE_CAPABILITIES_CMD"),
    NAME_CASE(getDiskCommandAsString, 4103, "Unknown Disk Command Code"),
    NAME_CASE(getDiskCommandAsString, 4115, "DISK_2_FLUSH_WRITE_CACHE_CMD"),
    NAME_CASE(getDiskCommandAsString, 4144, "DISK_2_BUILD_SGL_CMD"),
    NAME_CASE(getDiskCommandAsString, 4145, "Unknown Disk Command Code"),
    NAME_CASE(getScsiOpAsString, 0x00, "SCSI_OP_TEST_UNIT_READY"),
    NAME_CASE(getScsiOpAsString, 0x0A, "Unknown SCSI Operation"),
    NAME_CASE(getScsiOpAsString, 0xA0, "SCSI_OP_REPORT_LUNS"),
    NAME_CASE(getScsiOpAsString, 0xA3, "SCSI_OP_MAINT_IN"),
    NAME_CASE(getScsiOpAsString, 0xFF, "Unknown SCSI Operation"),
    NAME_CASE(getSATACommandAsString, 0x06, "SATA_CMD_DATA_SET_MANAGEMENT"),
    NAME_CASE(getSATACommandAsString, 0x25, "SATA_CMD_READ_DMA_EXT"),
    NAME_CASE(getSATACommandAsString, 0xC4, "Unknown SATA Command"),
    NAME_CASE(getSATACommandAsString, 0xEF, "SATA_CMD_SET_FEATURES"),
    NAME_CASE(getSATACommandAsString, 0, "Unknown SATA Command"),
    NAME_CASE(getSmartAttribAsString, 0, "Unknown SMART Attribute"),
    NAME_CASE(getSmartAttribAsString, 1, "SMART_RAW_READ_ERROR_RATE"),
    NAME_CASE(getSmartAttribAsString, 14, "Unknown SMART Attribute"),
    NAME_CASE(getSmartAttribAsString, 194, "SMART_TEMPERATURE_CELSIUS"),
    NAME_CASE(getSmartAttribAsString, 249, "SMART_NAND_WRITES_1GiB"),
    NAME_CASE(getSmartAttribAsString, 254, "SMART_FREE_FALL_SENSOR"),
    NAME_CASE(getSmartAttribAsString, 255, "Unknown SMART Attribute"),
    NAME_CASE(getDiskPowerModeAsString, 0, "DISK_POWER_STATE_START"),
    NAME_CASE(getDiskPowerModeAsString, 5, "DISK_POWER_STATE_ON"),
    NAME_CASE(getDiskPowerModeAsString, 7, "DISK_POWER_STATE_CYCLE"),
    NAME_CASE(getDiskPowerModeAsString, 8, "Unknown Power Mode"),
    NAME_CASE(getZelkoAttributeNameAsString, 0, "ZELKO_MONITOR_ID_TEMPERATURE"),
    NAME_CASE(getZelkoAttributeNameAsString, 1, "ZELKO_MONITOR_ID_SSD_LIFE_REMAINING"),
    NAME_CASE(getZelkoAttributeNameAsString, 2, "Unknown Attribute Id"),
    NAME_CASE(getDiskCommandFlagsAsString, 0x1, "(DISK_COMMAND_FLAG_DEBUG_TRACE)"),
    NAME_CASE(getDiskCommandFlagsAsString, 0x11, "(DISK_COMMAND_FLAG_DEBUG_TRACE | 0x00000010)"),
    NAME_CASE(getDiskCommandFlagsAsString, 0, "()"),
    NAME_CASE(getDiskStatusFlagsAsString, 0x11, "(DISK_COMMAND_FLAG_DEBUG_TRACE | DISK_COMMAND_FLAG_OXA_SGL)"),
    NAME_CASE(getDiskStatusFlagsAsString, 0x2, "(0x00000002)"),
    NAME_CASE(getDiskStatusFlagsAsString, 0x13,
              "(DISK_COMMAND_FLAG_DEBUG_TRACE | DISK_COMMAND_FLAG_OXA_SGL | 0x00000002)"),
};

class DiskNames : public testing::TestWithParam<NameCase> {};

TEST_P(DiskNames, NamesTheCodeOrGivesTheUnknownText)
{
    EXPECT_STREQ(GetParam().function(GetParam().code), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DiskNames, testing::ValuesIn(kNameCases));

TEST(DiskNames, EveryReturnCodeBelowTheLimitHasItsOwnName)
{
    for (UINT32 code = 0; code <= 25; ++code) {
        EXPECT_STRNE(getDiskReturnStatusAsString(code), "Unknown Disk Status Code") << code;
        EXPECT_STRNE(getDiskReturnStatusAsString(code), getDiskReturnStatusAsString(code + 1)) << code;
    }
}

TEST(DiskNames, FlagTextStaysValidUntilTheSameFunctionIsCalledAgain)
{
    std::string command = getDiskCommandFlagsAsString(0x1);
    const char* status = getDiskStatusFlagsAsString(0x10);
    EXPECT_EQ(command, "(DISK_COMMAND_FLAG_DEBUG_TRACE)");
    EXPECT_STREQ(status, "(DISK_COMMAND_FLAG_OXA_SGL)");
}

} // namespace
