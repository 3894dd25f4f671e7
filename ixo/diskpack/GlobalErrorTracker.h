// The kinds of pack-wide metadata inconsistency that components report to
// the error policy as global errors.
#pragma once

#include "platform/vx/vxTypes.h"

class GlobalErrorTracker {
public:
    enum errorType : UINT32 {
        INVALID_CLT_ENTRY_ZONE_NUMBER = 0,
        UNUSED_CLT_ENTRY_ZONE_NUMBER = 1,
        USER_WRITE_TO_METADATA_ZONE = 2,
        META_WRITE_TO_USERDATA_ZONE = 3,
        ZONE_WITH_UNKNOWN_CLUSTER_POOL = 4,
        CLT_ENTRY_BAD_HASH = 5,
        CLUSTER_ALREADY_DEALLOCATED = 6,
        USER_DATA_ZEROED = 7,
        INVALID_CLT_ENTRY_CLUSTER_NUMBER = 8,
        NUM_ERROR_TYPES = 9,
    };
};
