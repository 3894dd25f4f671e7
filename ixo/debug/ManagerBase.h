// The common base of the managers whose work is tied to a loaded disk pack.
// The system manager drives their life cycle in its fixed order: Initialize
// once at start-up, LoadDiskPack when a pack loads, UnloadDiskPack when it
// goes; LoadDiskPack may then run again for another pack. Each manager is a
// process-wide singleton reached through its own GetInstance, keeps its own
// copy of the pack geometry and answers the developer metadata checks.
#pragma once

#include <ostream>

#include "ixo/debug/ErrorInjection.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class ManagerBase {
public:
    virtual ~ManagerBase() = default;
    ManagerBase(const ManagerBase&) = delete;
    ManagerBase& operator=(const ManagerBase&) = delete;

    // A result other than Success from Initialize stops the start-up.
    virtual StatusCode Initialize() = 0;
    virtual StatusCode LoadDiskPack() = 0;
    virtual StatusCode UnloadDiskPack() = 0;
    virtual StatusCode ReadConfigData(unsigned long& length, unsigned char* data);
    // Takes the geometry of the loaded pack; only once the pack's region
    // size is known.
    virtual StatusCode CopyDrivePackData();
    virtual StatusCode internalConsistencyCheck(std::ostream& os);
    virtual StatusCode externalConsistencyCheck(std::ostream& os);

    // The manager's injection points, as the console's error-injection commands reach them.
    ErrorInjection& GetErrorInjection() { return mErrorInjection; }

protected:
    ManagerBase() = default;

    ErrorInjection mErrorInjection;
    UINT32 mClusterSize = 0;
    UINT32 mRegionSize = 0;
    UINT32 mZoneSize = 0;
    UINT32 mRegionsPerZone = 0;
    UINT32 mSectorSize = 0;
};
