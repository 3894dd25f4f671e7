/*
 * Turns the numeric codes of the disk interface into text for people to read. Codes that run from
 * 0 without a gap index straight into an array of names; codes with gaps sit in sorted rows that
 * are searched by halving. Both ways check the code against the table first, so an unlisted code
 * comes back as a fixed text and not as a null pointer. Flag words take a third path, through
 * getBitmapAsString and a static workspace in each function. Those workspaces are the only state
 * kept between calls; the tables are constant.
 */
#include "kernel/disk/diskNames.h"

#include <algorithm>
#include <iterator>

#include "abi/diskDeviceRecords.h"
#include "kernel/base/bitmapString.h"

namespace {

// One row of a sparse table. The name points at a string literal, so a looked-up text lives as
// long as the program and must not be freed.
struct CodeName {
    UINT32 code;
    const char* name;
};

// Each table is in ascending order of code, so a lookup is a binary search.
template <size_t N>
const char* nameOf(const CodeName (&table)[N], UINT32 code, const char* unknown)
{
    // lower_bound calls this with the row first and the wanted value second, so the parameter
    // order matters.
    auto before = [](const CodeName& row, UINT32 value) { return row.code < value; };
    // Finds the first row whose code is not below the wanted one. That row may hold a larger code,
    // or be the end of the table, so it is not yet a match.
    const CodeName* row = std::lower_bound(std::begin(table), std::end(table), code, before);
    // The end test must come first, because the end pointer cannot be read. With kCommandNames,
    // 4099 lands on the row for 4101 and gives the unknown text; 5000 lands on the end and gives
    // the same.
    return row != std::end(table) && row->code == code ? row->name : unknown;
}

// The position is the code: entry 0 is DISK_OK, entry 15 DISK_ERROR_BUSY and entry 25 the last.
// Inserting or removing a line in the middle shifts the name of every later code, and the
// static_assert below does not cover this array.
const char* const kReturnCodeNames[] = {
    "DISK_OK",
    "DISK_ERROR",
    "DISK_ERROR_CHANNEL_MEDIA",
    "DISK_ERROR_CHANNEL_FAILED",
    "DISK_ERROR_CHANNEL_RECOVERED",
    "DISK_ERROR_CHANNEL_TIMEOUT",
    "DISK_ERROR_ACCESS_TIMEOUT",
    "DISK_ERROR_DISK_NOT_PRESENT",
    "DISK_ERROR_DISK_RECOVERED",
    "DISK_ERROR_ADAPTER",
    "DISK_ERROR_COMMAND_BAD_PARAMS",
    "DISK_ERROR_COMMAND_BAD_LBA_ADDRESS",
    "DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT",
    "DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS",
    "DISK_ERROR_DISK_START_FAILED",
    "DISK_ERROR_BUSY",
    "DISK_UNIT_ATTENTION",
    "DISK_RESTART_REQUIRED",
    "DISK_SYSTEM_NOT_INITIALISED",
    "DISK_SENSE_VALID",
    "DISK_ERROR_UNDERRUN",
    "DISK_ERROR_OUT_OF_BLOCKS",
    "DISK_ERROR_PARITY",
    "DISK_ERROR_UNSUPPORTED_COMMAND",
    "DISK_IO_PENDING",
    "DISK_IO_TIMEOUT_NOTIFY",
};

// Indexed by power state, reading each row from left to right: 3 is STANDBY, 4 is IDLE and 7 is
// CYCLE.
const char* const kPowerStateNames[] = {
    "DISK_POWER_STATE_START", "DISK_POWER_STATE_STOP", "DISK_POWER_STATE_ACTIVE", "DISK_POWER_STATE_STANDBY",
    "DISK_POWER_STATE_IDLE",  "DISK_POWER_STATE_ON",   "DISK_POWER_STATE_OFF",    "DISK_POWER_STATE_CYCLE",
};

// Indexed by attribute id, 0 and 1; from 2 upwards the lookup gives its unknown text.
const char* const kZelkoAttributeNames[] = {
    "ZELKO_MONITOR_ID_TEMPERATURE",
    "ZELKO_MONITOR_ID_SSD_LIFE_REMAINING",
};

// The codes jump from 26 to 4097 and have smaller gaps after that, so an array indexed by code
// would be mostly empty. A new row goes in at its place in the numeric order, not at the end.
constexpr CodeName kCommandNames[] = {
    {0, "DISK_READ_CMD"},
    {1, "DISK_WRITE_CMD"},
    {2, "DISK_DRIVE_SIZE_CMD"},
    {3, "DISK_NUMBER_OF_DRIVES_CMD"},
    {4, "DISK_DRIVE_AVAILABILITY_CMD"},
    {5, "DISK_CHECK_CONNECTED_CMD"},
    {6, "DISK_RESET_DISK_CMD"},
    {7, "DISK_SET_FEATURE_CMD"},
    {8, "DISK_IDENTIFY_DRIVE_CMD"},
    {9, "DISK_FLUSH_WRITE_CACHE_CMD"},
    {10, "DISK_SG_READ_CMD"},
    {11, "DISK_SG_WRITE_CMD"},
    {12, "DISK_RECYCLE_SLOT_POWER_CMD"},
    {13, "DISK_SET_DRIVE_IDLE_CMD"},
    {14, "DISK_SET_DRIVE_STANDBY_CMD"},
    {15, "DISK_CHECK_READY_CMD"},
    {16, "DISK_SMART_FEATURE_CMD"},
    {17, "DISK_READ_SMART_STATUS_CMD"},
    {18, "DISK_EXECUTE_SMART_OFFLINE_CMD"},
    {19, "DISK_READ_SMART_DATA_CMD"},
    {20, "DISK_READ_SMART_DATA_BUFFER_CMD"},
    {21, "DISK_SLOT_POWER_CONTROL_CMD"},
    {22, "DISK_PROBE_ALL_DISKS_CMD"},
    {23, "DISK_GET_CONTROLLER_CONFIG_CMD"},
    {24, "DISK_FREE_BLOCKS_CMD"},
    {25, "DISK_SET_INSERT_SEQNO_CMD"},
    {26, "DISK_GET_INSERT_SEQNO_CMD"},
    {4097, "DISK_2_GET_INTERFACE_CAPABILITIES_CMD"},
    {4098, "DISK_2_SET_INTERFACE_MODE_CMD"},
    {4101, "DISK_2_SLOT_POWER_CONTROL_CMD"},
    {4102, "DISK_2_GET_SLOT_STATUS_CMD"},
    {4112, "DISK_2_READ_CMD"},
    {4113, "DISK_2_WRITE_CMD"},
    {4114, "DISK_2_RESET_DISK_CMD"},
    {4115, "DISK_2_FLUSH_WRITE_CACHE_CMD"},
    {4116, "DISK_2_CHECK_DRIVE_STATUS_CMD"},
    {4117, "DISK_2_FREE_BLOCKS_CMD"},
    {4118, "DISK_2_FREE_DISK_CMD"},
    {4128, "DISK_2_GET_DRIVE_CAPABILITIES_CMD"},
    {4129, "DISK_2_GET_DRIVE_STATUS_CMD"},
    {4130, "DISK_2_SET_DRIVE_MODE_CMD"},
    {4131, "DISK_2_SET_SMART_FEATURE_CMD"},
    {4132, "DISK_2_GET_SMART_CMD"},
    {4144, "DISK_2_BUILD_SGL_CMD"},
};

// Keyed by the whole 32-bit value, not by its low byte: 0x28 is found, 0x128 is not. A caller has
// to pass the bare opcode.
constexpr CodeName kScsiOpNames[] = {
    {0x00, "SCSI_OP_TEST_UNIT_READY"},
    {0x12, "SCSI_OP_INQUIRY"},
    {0x15, "SCSI_OP_MODE_SELECT"},
    {0x1A, "SCSI_OP_MODE_SENSE"},
    {0x1B, "SCSI_OP_START_STOP_UNIT_10"},
    {0x1C, "SCSI_OP_RECEIVE_DIAGNOSTIC"},
    {0x1D, "SCSI_OP_SEND_DIAGNOSTIC"},
    {0x25, "SCSI_OP_READ_CAPACITY_10"},
    {0x28, "SCSI_OP_READ_10"},
    {0x2A, "SCSI_OP_WRITE_10"},
    {0x35, "SCSI_OP_SYNC_CACHE_10"},
    {0x3B, "SCSI_OP_WRITE_BUFFER"},
    {0x42, "SCSI_OP_UNMAP"},
    {0x4D, "SCSI_OP_LOG_SENSE"},
    {0x5E, "SCSI_OP_RESERVATION_IN"},
    {0x85, "SCSI_OP_ATA_PASS_THROUGH_16"},
    {0x88, "SCSI_OP_READ_16"},
    {0x8A, "SCSI_OP_WRITE_16"},
    {0x91, "SCSI_OP_SYNC_CACHE_16"},
    {0x9E, "SCSI_OP_SERVICE_ACTION_IN"},
    {0xA0, "SCSI_OP_REPORT_LUNS"},
    {0xA1, "SCSI_OP_ATA_PASS_THROUGH_12"},
    {0xA3, "SCSI_OP_MAINT_IN"},
};

// Ascending order runs across each line and then down. The table is apart from the SCSI one
// because the same number means different things: 0x25 is READ_DMA_EXT here and READ_CAPACITY_10
// there.
constexpr CodeName kSataCommandNames[] = {
    {0x06, "SATA_CMD_DATA_SET_MANAGEMENT"}, {0x25, "SATA_CMD_READ_DMA_EXT"},     {0x2F, "SATA_CMD_READ_LOG_EXT"},
    {0x35, "SATA_CMD_WRITE_DMA_EXT"},       {0x47, "SATA_CMD_READ_LOG_DMA_EXT"}, {0x60, "SATA_CMD_READ_FPDMA_QUEUED"},
    {0x61, "SATA_CMD_WRITE_FPDMA_QUEUED"},  {0x92, "SATA_DOWNLOAD_MICROCODE"},   {0x93, "SATA_DOWNLOAD_MICROCODE_DMA"},
    {0xB0, "SATA_CMD_SMART_OPERATION"},     {0xC8, "SATA_CMD_READ_DMA"},         {0xCA, "SATA_CMD_WRITE_DMA"},
    {0xE0, "SATA_CMD_STANDBY_IMMEDIATE"},   {0xE1, "SATA_CMD_IDLE_IMMEDIATE"},   {0xE7, "SATA_CMD_FLUSH_CACHE"},
    {0xEA, "SATA_CMD_FLUSH_CACHE_EXT"},     {0xEC, "SATA_CMD_IDENTIFY"},         {0xEF, "SATA_CMD_SET_FEATURES"},
};

// Ids may be missing, such as 14 to 159 and 213 to 217, but none may appear twice. Where two ids
// carry the same meaning, the later name ends in 2, as with 191 and 221, so that the printed text
// still tells them apart.
constexpr CodeName kSmartAttributeNames[] = {
    {1, "SMART_RAW_READ_ERROR_RATE"},
    {2, "SMART_THROUGHPUT_PERF"},
    {3, "SMART_SPIN_UP_TIME"},
    {4, "SMART_START_STOP_COUNT"},
    {5, "SMART_REALLOCATED_SECTOR_CT"},
    {6, "SMART_READ_CHANNEL_MARGIN"},
    {7, "SMART_SEEK_ERROR_RATE"},
    {8, "SMART_SEEK_TIME_PERFORMANCE"},
    {9, "SMART_POWER_ON_HOURS"},
    {10, "SMART_SPIN_RETRY_COUNT"},
    {11, "SMART_CALIBRATION_RETRY_COUNT"},
    {12, "SMART_POWER_CYCLE_COUNT"},
    {13, "SMART_READ_SOFT_ERROR_RATE"},
    {160, "SMART_UNC_COMMAND_COUNT"},
    {161, "SMART_NUM_VALID_SPARE_BLOCK"},
    {162, "SMART_NUM_CACHE_DATA_BLOCK"},
    {163, "SMART_NUM_INIT_INVALID_BLOCK"},
    {164, "SMART_TOTAL_ERASE_COUNT"},
    {165, "SMART_MAX_ERASE_COUNT"},
    {166, "SMART_MIN_ERASE_COUNT"},
    {167, "SMART_AVE_ERASE_COUNT"},
    {168, "SMART_MAX_ERASE_COUNT_OF_SPEC"},
    {169, "SMART_REMAINING_LIFE"},
    {170, "SMART_AVAILABLE_RESERVED_SPACE"},
    {171, "SMART_SSD_PROGRAM_FAIL_COUNT"},
    {172, "SMART_SSD_ERASE_FAIL_COUNT"},
    {173, "SMART_WORST_CASE_ERASE_COUNT"},
    {174, "SMART_UNEXPECTED_PWR_LOSS_CNT"},
    {175, "SMART_PROGRAM_FAIL_COUNT_CHIP"},
    {176, "SMART_ERASE_FAIL_COUNT_CHIP"},
    {177, "SMART_WEAR_LEVELING_COUNT"},
    {178, "SMART_USED_RSVD_BLK_CNT_CHIP"},
    {179, "SMART_USED_RSVD_BLK_CNT_TOT"},
    {180, "SMART_UNUSED_RSVD_BLK_CNT_TOT"},
    {181, "SMART_PROGRAM_FAIL_CNT_TOT"},
    {182, "SMART_ERASE_FAIL_COUNT_TOTAL"},
    {183, "SMART_RUNTIME_BAD_BLOCK"},
    {184, "SMART_END_TO_END_ERROR"},
    {185, "SMART_HEAD_STABILITY"},
    {186, "SMART_INDUCED_OP_VIBR_DETECT"},
    {187, "SMART_REPORT_UNCORRECT"},
    {188, "SMART_COMMAND_TIMEOUT"},
    {189, "SMART_HIGH_FLY_WRITES"},
    {190, "SMART_AIRFLOW_TEMP_CEL"},
    {191, "SMART_G_SENSE_ERROR_RATE"},
    {192, "SMART_POWER_OFF_RETRACT_COUNT"},
    {193, "SMART_LOAD_CYCLE_COUNT"},
    {194, "SMART_TEMPERATURE_CELSIUS"},
    {195, "SMART_HARDWARE_ECC_RECOVERED"},
    {196, "SMART_REALLOCATED_EVENT_COUNT"},
    {197, "SMART_CURRENT_PENDING_SECTOR"},
    {198, "SMART_OFFLINE_UNCORRECTABLE"},
    {199, "SMART_UDMA_CRC_ERROR_RATE"},
    {200, "SMART_MULTI_ZONE_ERROR_RATE"},
    {201, "SMART_SOFT_READ_ERROR_RATE"},
    {202, "SMART_LIFE_TIME_USED_DELTA_100"},
    {203, "SMART_RUN_OUT_CANCEL"},
    {204, "SMART_SOFT_ECC_CORRECTION"},
    {205, "SMART_THERMAL_ASPERITY_RATE"},
    {206, "SMART_FLYING_HEIGHT"},
    {207, "SMART_SPIN_HIGH_COUNT"},
    {208, "SMART_SPIN_BUZZ"},
    {209, "SMART_OFFLINE_SEEK_PERFORMANCE"},
    {210, "SMART_VIBRATION_DURING_WRITE"},
    {211, "SMART_VIBRATION_DURING_WRITE2"},
    {212, "SMART_SHOCK_DURING_WRITE"},
    {218, "SMART_CRC_ERROR_COUNT"},
    {220, "SMART_DISK_SHIFT"},
    {221, "SMART_G_SENSE_ERROR_RATE2"},
    {222, "SMART_LOADED_HOURS"},
    {223, "SMART_LOAD_RETRY_COUNT"},
    {224, "SMART_LOAD_FRICTION"},
    {225, "SMART_LOAD_CYCLE_COUNT2"},
    {226, "SMART_LOAD_IN_TIME"},
    {227, "SMART_TORQ_AMP_COUNT"},
    {228, "SMART_POWER_OFF_RETRACT_COUNT2"},
    {230, "SMART_LIFE_CURVE_STATUS"},
    {231, "SMART_SSD_LIFE_REMAINING"},
    {232, "SMART_RESERVED_SPACE_REMAINING"},
    {233, "SMART_MEDIA_WEAROUT_INDICATOR"},
    {234, "SMART_MAX_AVE_ERASE_COUNTS"},
    {235, "SMART_GOOD_FREE_BLOCK_COUNTS"},
    {240, "SMART_HEAD_FLYING_HOURS"},
    {241, "SMART_TOTAL_LBAS_WRITTEN"},
    {242, "SMART_TOTAL_LBAS_READ"},
    {246, "SMART_TOTAL_HOST_SECTOR_WRITES"},
    {247, "SMART_HOST_PROGRAM_PAGE_COUNT"},
    {248, "SMART_FTL_PROGRAM_PAGE_COUNT"},
    {249, "SMART_NAND_WRITES_1GiB"},
    {250, "SMART_READ_ERROR_RETRY_RATE"},
    {254, "SMART_FREE_FALL_SENSOR"},
};

template <size_t N>
constexpr bool ascending(const CodeName (&table)[N])
{
    // Starts at 1 because each row is compared with the one before it; a table of one row passes
    // without a comparison.
    for (size_t i = 1; i < N; ++i) {
        // Equal codes fail as well as falling ones. With a duplicate, the search would stop at the
        // first of the two rows and the second name could not be reached.
        if (table[i - 1].code >= table[i].code) {
            return false;
        }
    }
    return true;
}
// Evaluated while compiling, so a misplaced row stops the build instead of making lookups miss at
// run time. A further table used with nameOf has to be added here to get the same check.
static_assert(ascending(kCommandNames) && ascending(kScsiOpNames) && ascending(kSataCommandNames) &&
              ascending(kSmartAttributeNames));

const BitNameRow kCommandFlagNames[] = {
    {zelko::abi::DISK_COMMAND_FLAG_DEBUG_TRACE, "DISK_COMMAND_FLAG_DEBUG_TRACE"},
};

// Kept apart from the command flags because a status word can also carry the OXA_SGL bit; the
// trace bit is common to both.
const BitNameRow kStatusFlagNames[] = {
    {zelko::abi::DISK_COMMAND_FLAG_DEBUG_TRACE, "DISK_COMMAND_FLAG_DEBUG_TRACE"},
    {zelko::abi::DISK_COMMAND_FLAG_OXA_SGL, "DISK_COMMAND_FLAG_OXA_SGL"},
};

template <size_t N>
const char* indexedName(const char* const (&names)[N], UINT32 code, const char* unknown)
{
    // The code is unsigned, so one comparison covers both ends: a -1 converted to UINT32 is
    // 4294967295 and gives the unknown text. N comes from the array itself and follows it when
    // entries are added.
    return code < N ? names[code] : unknown;
}

} // namespace

const char* getDiskReturnStatusAsString(UINT32 code)
{
    // Tested ahead of the table, so this special code keeps its own text instead of falling into
    // the unknown one.
    if (code == zelko::abi::DISK_RETURN_CODE_INVALID) {
        return "DISK_RETURN_CODE_INVALID";
    }
    // The unknown text does not contain the number. A caller that needs it prints the code as
    // well, as diskConfigureNewDiskReally does in its trace.
    return indexedName(kReturnCodeNames, code, "Unknown Disk Status Code");
}

const char* getDiskCommandAsString(UINT32 code) { return nameOf(kCommandNames, code, "Unknown Disk Command Code"); }

const char* getScsiOpAsString(UINT32 opcode) { return nameOf(kScsiOpNames, opcode, "Unknown SCSI Operation"); }

const char* getSATACommandAsString(UINT32 command)
{
    return nameOf(kSataCommandNames, command, "Unknown SATA Command");
}

const char* getSmartAttribAsString(UINT32 id) { return nameOf(kSmartAttributeNames, id, "Unknown SMART Attribute"); }

const char* getDiskPowerModeAsString(UINT32 state)
{
    return indexedName(kPowerStateNames, state, "Unknown Power Mode");
}

const char* getZelkoAttributeNameAsString(UINT32 id)
{
    return indexedName(kZelkoAttributeNames, id, "Unknown Attribute Id");
}

const char* getDiskCommandFlagsAsString(UINT32 flags)
{
    // Starts null and is handed over by address, so the helper can set it and find it again at the
    // next call. Two calls in one print statement would share the text.
    static char* workspace = nullptr;
    return getBitmapAsString(&workspace, flags, kCommandFlagNames, std::size(kCommandFlagNames));
}

const char* getDiskStatusFlagsAsString(UINT32 flags)
{
    // Separate from the workspace of the command flags, so one print statement can show both words
    // of a request.
    static char* workspace = nullptr;
    return getBitmapAsString(&workspace, flags, kStatusFlagNames, std::size(kStatusFlagNames));
}
