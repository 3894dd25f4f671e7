// The result of almost every operation of the storage process: one number
// from a single list, in blocks of 256 by the component that reports it.
// The numbers are fixed: a status travels as a plain 32-bit number where it
// leaves the process. A status is never dropped unread: a caller that has
// no use for one says why it casts it away.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/vx/vxTypes.h"

class StatusCode {
public:
    enum Code : INT32 {
        Success = 0x000,
        ReadError,
        WriteError,
        DiskError,
        DiskNotReady,
        DiskNotPresent,
        DiskRemoved,
        DiskInserted,
        DiskClosed,
        RetryRequest,
        MediaError,
        BadRegion,
        BadCommand,
        BufferTooSmall,
        InitFailed,
        OutOfSpace,
        InternalError,
        UnknownMgmtSubpage,
        UnknownScsiRequest,
        FunctionNotImplemented,
        UnknownTransaction,
        NoMoreLuns,
        CorruptedZone0Entry,
        ExpungeDeclined,
        DiskPackNotLoaded,
        ReadOnlyMode,
        NoMoreLogicalDisks,
        NotExecuted,
        BadAlarm,
        BadIOLength,
        BadSignature,
        BadMetadataCRC,
        InvalidLun,
        LunIdMismatch,
        LoginFailure,
        LayoutMismatch,
        NotFound,

        // Regions.
        FailedRegion = 0x100,

        // Region manager.
        RM_ZISInvalidRegion = 0x200,
        RM_AllocateFailed,
        RM_NoDisks,
        RM_DiskExists,
        RM_BadOffset,
        RM_NotEnoughFree,
        RM_RegionNotAllocated,
        RM_IncompatibleRegionSize,
        RM_MetaDataBad,
        RM_RegionNumberInvalid,
        RM_NoDPMMetaData,
        RM_J2NOtWritable,
        // The metadata journal's partition fails its checks.
        J2Corrupt,

        // Zones and layout.
        ZoneOverflow = 0x300,
        UnsupportedZoneType,
        ZM_BadPrimaryZIS,
        ZM_BadSecondaryZIS,
        ZM_BadTertiaryZIS,
        InvalidZoneNumber,
        BadMetadata,
        VerifyFailure,
        ZM_UnusableRegion,
        LM_LayoutAborted,
        ZM_BadPrimaryAndSecondaryZIS,
        ZM_BadSecondaryAndTertiaryZIS,
        ZM_BadPrimaryAndTertiaryZIS,
        ZM_ZoneTableRepairFailed,

        // Cluster manager.
        CM_ClusterZoneFull = 0x400,
        CM_InvalidZoneOffset,
        CM_InvalidZoneNumber,
        CM_TooManyClusters,
        CM_ZeroClusters,
        CM_InvalidIndex,
        CM_LoadClusterFailed,
        CM_InvalidCluster,
        CM_ClusterAlreadyFree,
        CM_TooManyRuns,
        CM_ClusterAlreadyAllocated,
        CM_ClusterAlreadyDeallocated,

        // CAT manager.
        CATM_LBAOutOfRange = 0x600,

        // CAT lookup table.
        CLT_CATNotCompleted = 0x800,
        CLT_CachedDataNotConsistent,
        CLT_ZoneIndexOutOfRange,
        CLT_BadHash,
        CLT_InvalidRecord,

        // Disk slots.
        DDM_InvalidSlotNumber = 0xA00,
        DDM_OpenLEDPortFailed,

        // Pools, range caches, cache-disk page cache.
        MP_NoFreeEntriesOnLRU = 0xB00,
        CACHE_InvalidRange,
        CACHE_InvalidSet,
        CACHE_InvalidLength,
        CACHE_LockInUse,
        LockHasBeenDeleted,
        CACHE_RangeIncomplete,
        BFC_Miss,
        BFC_Hole,
        BFC_PackMetadataCorrupt,
        BFC_MetadataCorrupt,
        BFC_NotCreated,
        BFC_InvalidParameters,
        BFC_DisabledInFeatures,
        BFC_InvalidAlignment,
        BFC_Inactive,
        BFC_Changed,
        CACHE_ReadaheadUninitOrFragment,

        // Write journal.
        J1_NoTags = 0xC00,
        // A compare-and-write whose data differ. Printed without a name, as
        // the hosts' tools know it by its number.
        J1_Miscompare,

        // Disk manager.
        DM_QueueTimeout = 0xD00,
        DM_DeviceTimeout,
        DM_DeviceTimeoutFlush,
        DM_RecoveredError,
        DM_RecoveredChannel,
        DM_RecoveredTimeout,
        DM_MediaError,
        DM_ChannelFailure,
        DM_DriveStartFailure,
        DM_DiskAlreadyFlushed,
        DM_SGLTooLong,
        DM_BadVirtAddress,

        // Host metadata store.
        CS_HostMetadataNotFound = 0xE00,
        CS_OnDiskMetadataOutOfSpace,

        // Flash.
        FLASH_WriteFail = 0xF00,
        FLASH_ReadFail,
        // Closes the list; also the value of a status not yet set.
        LastStatusCode,
    };

    StatusCode(Code code = LastStatusCode) : value(code) {}

    bool ok() const { return value == Success; }
    bool failed() const { return value != Success; }

    // What operator<< writes with default formatting.
    std::string Dump() const;

    Code value;
};

static_assert(sizeof(StatusCode) == 4);
static_assert(StatusCode::J1_Miscompare == 0xC01);
static_assert(StatusCode::InternalError == 0x010 && StatusCode::InvalidLun == 0x020 && StatusCode::NotFound == 0x024);
static_assert(StatusCode::RM_J2NOtWritable == 0x20B && StatusCode::J2Corrupt == 0x20C &&
              StatusCode::LM_LayoutAborted == 0x309 && StatusCode::ZM_ZoneTableRepairFailed == 0x30D &&
              StatusCode::CM_ClusterAlreadyDeallocated == 0x40B);
static_assert(StatusCode::CLT_InvalidRecord == 0x804 && StatusCode::DDM_OpenLEDPortFailed == 0xA01 &&
              StatusCode::BFC_Miss == 0xB07 && StatusCode::BFC_Changed == 0xB10 &&
              StatusCode::CACHE_ReadaheadUninitOrFragment == 0xB11);
static_assert(StatusCode::DM_BadVirtAddress == 0xD0B && StatusCode::CS_OnDiskMetadataOutOfSpace == 0xE01 &&
              StatusCode::LastStatusCode == 0xF02);

// "StatusCode::" and the name; an unnamed value as
// "*** ERROR - UNKNOWN STATUSCODE (<number>) ***" in the stream's own base.
std::ostream& operator<<(std::ostream& os, const StatusCode& status);
