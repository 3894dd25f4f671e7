// The shared memory regions by id, as both programs name them, and the
// mapping from the inter-core partition ids of buffer handles to regions.
#pragma once

#include "platform/vx/vxTypes.h"

enum SharedMemoryBufferId {
    SM_ID_NOT_USED = 0,
    SM_ID_HEADER = 1,
    SM_ID_MGMTPOOL = 2,
    SM_ID_NV_DRAM_SIM = 3,
    SM_ID_IC_SGL = 4,
    SM_ID_J1 = 5,
    SM_ID_J2 = 6,
    SM_ID_HLBAT = 7,
    SM_ID_ALLOC = 8,
    SM_ID_ZMDT = 9,
    SM_ID_SBFC = 10,
    SM_ID_UNCACHED = 11,
    SM_ID_AMIT = 12,
    SM_ID_SHMQ = 13,
    SM_ID_SHLX = 14,
    SM_ID_SHVX = 15,
    SM_ID_CRO = 16,
    SM_ID_CACHED = 17,
    SM_ID_DP = 18,
    SM_ID_DBV = 19,
    SM_ID_DS = 20,
    SM_ID_LX_PANIC = 21,
    SM_ID_COUNT = 22,
};

struct SharedRegionIdEntry {
    SharedMemoryBufferId id;
    const char* name; // the region's public name
    const char* description;
};

// Row i describes id i.
extern const SharedRegionIdEntry sharedRegionIdTable[SM_ID_COUNT];

// "SM_ID_NOT_USED" ... "SM_ID_LX_PANIC"; "Undefined SM_ID" for anything else.
const char* getSmIdAsString(int id);

// The region behind an inter-core partition id (INTER_CORE_CMD_PARTITION_ID_*);
// SM_ID_NOT_USED when none.
SharedMemoryBufferId smGetSharedMemoryBufferIdFromIntercorePartitionId(UINT32 partitionId);
