/*
 * Compares the numbers and printed names of the status codes with a list written out separately
 * here, so a code that is moved, renamed or dropped fails a test. The list is flattened into a map
 * from number to text, and a sweep over a wide range of numbers checks the stream operator and
 * Dump against it. The remaining tests cover where those two differ, the default value and the
 * state of the stream after printing.
 */
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/StatusCode.h"

namespace {

// The list as published: each block's first number and its names in order.
struct Block {
    // Number of the first name; the others follow without a gap, so a hole in the numbering needs
    // a new block.
    INT32 first;
    std::vector<const char*> names;
};

const std::vector<Block>& publishedList()
{
    static const std::vector<Block> blocks = {
        {0x000,
         {"Success",
          "ReadError",
          "WriteError",
          "DiskError",
          "DiskNotReady",
          "DiskNotPresent",
          "DiskRemoved",
          "DiskInserted",
          "DiskClosed",
          "RetryRequest",
          "MediaError",
          "BadRegion",
          "BadCommand",
          "BufferTooSmall",
          "InitFailed",
          "OutOfSpace",
          "InternalError",
          "UnknownMgmtSubpage",
          "UnknownScsiRequest",
          "FunctionNotImplemented",
          "UnknownTransaction",
          "NoMoreLuns",
          "CorruptedZone0Entry",
          "ExpungeDeclined",
          "DiskPackNotLoaded",
          "ReadOnlyMode",
          "NoMoreLogicalDisks",
          "NotExecuted",
          "BadAlarm",
          "BadIOLength",
          "BadSignature",
          "BadMetadataCRC",
          "InvalidLun",
          "LunIdMismatch",
          "LoginFailure",
          "LayoutMismatch",
          "NotFound"}},
        {0x100, {"FailedRegion"}},
        {0x200,
         {"RM_ZISInvalidRegion", "RM_AllocateFailed", "RM_NoDisks", "RM_DiskExists", "RM_BadOffset", "RM_NotEnoughFree",
          "RM_RegionNotAllocated", "RM_IncompatibleRegionSize", "RM_MetaDataBad", "RM_RegionNumberInvalid",
          "RM_NoDPMMetaData", "RM_J2NOtWritable"}},
        {0x300,
         {"ZoneOverflow", "UnsupportedZoneType", "ZM_BadPrimaryZIS", "ZM_BadSecondaryZIS", "ZM_BadTertiaryZIS",
          "InvalidZoneNumber", "BadMetadata", "VerifyFailure", "ZM_UnusableRegion", "LM_LayoutAborted",
          "ZM_BadPrimaryAndSecondaryZIS", "ZM_BadSecondaryAndTertiaryZIS", "ZM_BadPrimaryAndTertiaryZIS",
          "ZM_ZoneTableRepairFailed"}},
        {0x400,
         {"CM_ClusterZoneFull", "CM_InvalidZoneOffset", "CM_InvalidZoneNumber", "CM_TooManyClusters", "CM_ZeroClusters",
          "CM_InvalidIndex", "CM_LoadClusterFailed", "CM_InvalidCluster", "CM_ClusterAlreadyFree", "CM_TooManyRuns",
          "CM_ClusterAlreadyAllocated", "CM_ClusterAlreadyDeallocated"}},
        {0x600, {"CATM_LBAOutOfRange"}},
        {0x800,
         {"CLT_CATNotCompleted", "CLT_CachedDataNotConsistent", "CLT_ZoneIndexOutOfRange", "CLT_BadHash",
          "CLT_InvalidRecord"}},
        {0xA00, {"DDM_InvalidSlotNumber", "DDM_OpenLEDPortFailed"}},
        {0xB00,
         {"MP_NoFreeEntriesOnLRU", "CACHE_InvalidRange", "CACHE_InvalidSet", "CACHE_InvalidLength", "CACHE_LockInUse",
          "LockHasBeenDeleted", "CACHE_RangeIncomplete", "BFC_Miss", "BFC_Hole", "BFC_PackMetadataCorrupt",
          "BFC_MetadataCorrupt", "BFC_NotCreated", "BFC_InvalidParameters", "BFC_DisabledInFeatures",
          "BFC_InvalidAlignment", "BFC_Inactive", "BFC_Changed", "CACHE_ReadaheadUninitOrFragment"}},
        {0xC00, {"J1_NoTags"}},
        {0xD00,
         {"DM_QueueTimeout", "DM_DeviceTimeout", "DM_DeviceTimeoutFlush", "DM_RecoveredError", "DM_RecoveredChannel",
          "DM_RecoveredTimeout", "DM_MediaError", "DM_ChannelFailure", "DM_DriveStartFailure", "DM_DiskAlreadyFlushed",
          "DM_SGLTooLong", "DM_BadVirtAddress"}},
        {0xE00, {"CS_HostMetadataNotFound", "CS_OnDiskMetadataOutOfSpace"}},
        {0xF00, {"FLASH_WriteFail", "FLASH_ReadFail", "LastStatusCode"}},
    };
    return blocks;
}

// Flattens the blocks into one map. Each name takes the next number of its block: the third name
// of the block at 0x200, RM_NoDisks, gets 0x202.
std::map<INT32, std::string> publishedTexts()
{
    std::map<INT32, std::string> texts;
    for (const Block& block : publishedList()) {
        INT32 value = block.first;
        for (const char* name : block.names) {
            texts[value++] = std::string("StatusCode::") + name;
        }
    }
    return texts;
}

// The cast allows codes to be built from numbers that have no enumerator.
StatusCode raw(INT32 number) { return StatusCode(static_cast<StatusCode::Code>(number)); }

std::string unknownText(INT32 number) { return "*** ERROR - UNKNOWN STATUSCODE (" + std::to_string(number) + ") ***"; }

TEST(StatusCode, EveryPublishedValuePrintsItsNameAndNothingElseIsNamed)
{
    const std::map<INT32, std::string> texts = publishedTexts();
    // Blocks that ran into each other would overwrite entries and leave fewer than 120, so this
    // also guards the list itself.
    ASSERT_EQ(texts.size(), 120u);
    // The range begins below zero and ends beyond 0xF02, the last named number, so the gaps
    // between blocks and both outer sides must give the unknown text.
    for (INT32 number = -16; number < 0x1100; ++number) {
        const auto named = texts.find(number);
        const std::string expected = named != texts.end() ? named->second : unknownText(number);
        std::ostringstream os;
        os << raw(number);
        EXPECT_EQ(os.str(), expected);
        // The two forms agree here because a new stream prints in decimal.
        EXPECT_EQ(raw(number).Dump(), expected);
    }
}

TEST(StatusCode, EnumeratorsCarryTheirPublishedNumbers)
{
    EXPECT_EQ(StatusCode::Success, 0);
    EXPECT_EQ(StatusCode::WriteError, 0x002);
    EXPECT_EQ(StatusCode::NotFound, 0x024);
    EXPECT_EQ(StatusCode::RM_NoDisks, 0x202);
    EXPECT_EQ(StatusCode::CACHE_ReadaheadUninitOrFragment, 0xB11);
    EXPECT_EQ(StatusCode::LastStatusCode, 0xF02);
    // A code that was never assigned holds the last enumerator, not Success, so a forgotten result
    // does not read as a success.
    EXPECT_EQ(StatusCode().value, StatusCode::LastStatusCode);
    StatusCode rc = StatusCode::DiskNotReady;
    EXPECT_EQ(rc.value, StatusCode::DiskNotReady);
}

TEST(StatusCode, UnnamedNumbersFollowTheStreamsBaseButDumpIsDecimal)
{
    std::ostringstream os;
    // 0x025 comes right after NotFound, 0x024, and has no name. The hexadecimal stream prints it
    // as 25, while Dump gives 37 whatever any stream is set to.
    os << std::hex << raw(0x025);
    EXPECT_EQ(os.str(), "*** ERROR - UNKNOWN STATUSCODE (25) ***");
    EXPECT_EQ(raw(0x025).Dump(), unknownText(37));
    EXPECT_EQ(raw(-1).Dump(), unknownText(-1));
}

TEST(StatusCode, PrintingANameLeavesTheStreamAsItWas)
{
    std::ostringstream os;
    // All three settings differ from a new stream's defaults, so an operator that reset the stream
    // instead of restoring it would be caught too.
    os << std::hex << std::showbase << std::setfill('*');
    const std::ios::fmtflags flags = os.flags();
    os << StatusCode(StatusCode::DM_QueueTimeout);
    EXPECT_EQ(os.str(), "StatusCode::DM_QueueTimeout");
    EXPECT_EQ(os.flags(), flags);
    EXPECT_EQ(os.fill(), '*');
}

} // namespace
