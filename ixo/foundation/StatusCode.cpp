// The printed forms of the status codes.
#include "ixo/foundation/StatusCode.h"

#include <ostream>
#include <sstream>

namespace {

struct StatusName {
    StatusCode::Code code;
    const char* text;
};

// The text is made from the enumerator itself, so the two cannot drift apart.
#define STATUS_NAME(code) \
    { \
        StatusCode::code, "StatusCode::" #code \
    }

constexpr StatusName kStatusNames[] = {
    STATUS_NAME(Success),
    STATUS_NAME(ReadError),
    STATUS_NAME(WriteError),
    STATUS_NAME(DiskError),
    STATUS_NAME(DiskNotReady),
    STATUS_NAME(DiskNotPresent),
    STATUS_NAME(DiskRemoved),
    STATUS_NAME(DiskInserted),
    STATUS_NAME(DiskClosed),
    STATUS_NAME(RetryRequest),
    STATUS_NAME(MediaError),
    STATUS_NAME(BadRegion),
    STATUS_NAME(BadCommand),
    STATUS_NAME(BufferTooSmall),
    STATUS_NAME(InitFailed),
    STATUS_NAME(OutOfSpace),
    STATUS_NAME(InternalError),
    STATUS_NAME(UnknownMgmtSubpage),
    STATUS_NAME(UnknownScsiRequest),
    STATUS_NAME(FunctionNotImplemented),
    STATUS_NAME(UnknownTransaction),
    STATUS_NAME(NoMoreLuns),
    STATUS_NAME(CorruptedZone0Entry),
    STATUS_NAME(ExpungeDeclined),
    STATUS_NAME(DiskPackNotLoaded),
    STATUS_NAME(ReadOnlyMode),
    STATUS_NAME(NoMoreLogicalDisks),
    STATUS_NAME(NotExecuted),
    STATUS_NAME(BadAlarm),
    STATUS_NAME(BadIOLength),
    STATUS_NAME(BadSignature),
    STATUS_NAME(BadMetadataCRC),
    STATUS_NAME(InvalidLun),
    STATUS_NAME(LunIdMismatch),
    STATUS_NAME(LoginFailure),
    STATUS_NAME(LayoutMismatch),
    STATUS_NAME(NotFound),
    STATUS_NAME(FailedRegion),
    STATUS_NAME(RM_ZISInvalidRegion),
    STATUS_NAME(RM_AllocateFailed),
    STATUS_NAME(RM_NoDisks),
    STATUS_NAME(RM_DiskExists),
    STATUS_NAME(RM_BadOffset),
    STATUS_NAME(RM_NotEnoughFree),
    STATUS_NAME(RM_RegionNotAllocated),
    STATUS_NAME(RM_IncompatibleRegionSize),
    STATUS_NAME(RM_MetaDataBad),
    STATUS_NAME(RM_RegionNumberInvalid),
    STATUS_NAME(RM_NoDPMMetaData),
    STATUS_NAME(RM_J2NOtWritable),
    STATUS_NAME(ZoneOverflow),
    STATUS_NAME(UnsupportedZoneType),
    STATUS_NAME(ZM_BadPrimaryZIS),
    STATUS_NAME(ZM_BadSecondaryZIS),
    STATUS_NAME(ZM_BadTertiaryZIS),
    STATUS_NAME(InvalidZoneNumber),
    STATUS_NAME(BadMetadata),
    STATUS_NAME(VerifyFailure),
    STATUS_NAME(ZM_UnusableRegion),
    STATUS_NAME(LM_LayoutAborted),
    STATUS_NAME(ZM_BadPrimaryAndSecondaryZIS),
    STATUS_NAME(ZM_BadSecondaryAndTertiaryZIS),
    STATUS_NAME(ZM_BadPrimaryAndTertiaryZIS),
    STATUS_NAME(ZM_ZoneTableRepairFailed),
    STATUS_NAME(CM_ClusterZoneFull),
    STATUS_NAME(CM_InvalidZoneOffset),
    STATUS_NAME(CM_InvalidZoneNumber),
    STATUS_NAME(CM_TooManyClusters),
    STATUS_NAME(CM_ZeroClusters),
    STATUS_NAME(CM_InvalidIndex),
    STATUS_NAME(CM_LoadClusterFailed),
    STATUS_NAME(CM_InvalidCluster),
    STATUS_NAME(CM_ClusterAlreadyFree),
    STATUS_NAME(CM_TooManyRuns),
    STATUS_NAME(CM_ClusterAlreadyAllocated),
    STATUS_NAME(CM_ClusterAlreadyDeallocated),
    STATUS_NAME(CATM_LBAOutOfRange),
    STATUS_NAME(CLT_CATNotCompleted),
    STATUS_NAME(CLT_CachedDataNotConsistent),
    STATUS_NAME(CLT_ZoneIndexOutOfRange),
    STATUS_NAME(CLT_BadHash),
    STATUS_NAME(CLT_InvalidRecord),
    STATUS_NAME(DDM_InvalidSlotNumber),
    STATUS_NAME(DDM_OpenLEDPortFailed),
    STATUS_NAME(MP_NoFreeEntriesOnLRU),
    STATUS_NAME(CACHE_InvalidRange),
    STATUS_NAME(CACHE_InvalidSet),
    STATUS_NAME(CACHE_InvalidLength),
    STATUS_NAME(CACHE_LockInUse),
    STATUS_NAME(LockHasBeenDeleted),
    STATUS_NAME(CACHE_RangeIncomplete),
    STATUS_NAME(BFC_Miss),
    STATUS_NAME(BFC_Hole),
    STATUS_NAME(BFC_PackMetadataCorrupt),
    STATUS_NAME(BFC_MetadataCorrupt),
    STATUS_NAME(BFC_NotCreated),
    STATUS_NAME(BFC_InvalidParameters),
    STATUS_NAME(BFC_DisabledInFeatures),
    STATUS_NAME(BFC_InvalidAlignment),
    STATUS_NAME(BFC_Inactive),
    STATUS_NAME(BFC_Changed),
    STATUS_NAME(CACHE_ReadaheadUninitOrFragment),
    STATUS_NAME(J1_NoTags),
    STATUS_NAME(DM_QueueTimeout),
    STATUS_NAME(DM_DeviceTimeout),
    STATUS_NAME(DM_DeviceTimeoutFlush),
    STATUS_NAME(DM_RecoveredError),
    STATUS_NAME(DM_RecoveredChannel),
    STATUS_NAME(DM_RecoveredTimeout),
    STATUS_NAME(DM_MediaError),
    STATUS_NAME(DM_ChannelFailure),
    STATUS_NAME(DM_DriveStartFailure),
    STATUS_NAME(DM_DiskAlreadyFlushed),
    STATUS_NAME(DM_SGLTooLong),
    STATUS_NAME(DM_BadVirtAddress),
    STATUS_NAME(CS_HostMetadataNotFound),
    STATUS_NAME(CS_OnDiskMetadataOutOfSpace),
    STATUS_NAME(FLASH_WriteFail),
    STATUS_NAME(FLASH_ReadFail),
    STATUS_NAME(LastStatusCode),
};

#undef STATUS_NAME

static_assert(sizeof(kStatusNames) / sizeof(kStatusNames[0]) == 120);

const char* statusName(StatusCode::Code code)
{
    for (const StatusName& entry : kStatusNames) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

} // namespace

std::ostream& operator<<(std::ostream& os, const StatusCode& status)
{
    if (const char* name = statusName(status.value)) {
        return os << name;
    }
    return os << "*** ERROR - UNKNOWN STATUSCODE (" << static_cast<INT32>(status.value) << ") ***";
}

std::string StatusCode::Dump() const
{
    std::ostringstream text;
    text << *this;
    return text.str();
}
