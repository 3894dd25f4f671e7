// The disk pack manager: which disks form the loaded pack, their logical
// disk numbers and the pack identity record. Here it holds its
// error-injection points and the record of the loaded pack.
// TODO(diskpack): the pack's discovery and loading.
#pragma once

#include "ixo/diskpack/DIS.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/system/ManagerBase.h"

class DiskPackManager : public ManagerBase {
public:
    static DiskPackManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

    // The identity record of the loaded pack.
    DIS& GetDis() { return mDis; }

    // The whole pack load, in the caller's thread: discovery, the choice of
    // the pack and the system manager's load stages. With no disk found
    // no pack is chosen and the stages are not called.
    void doColdStart(bool clearDisk);
    // The outcome of the system manager's second load stage.
    void diskPackLoadStatus(StatusCode status);
    // A pack is loaded, or its load is under way.
    bool diskPackLoadedOrLoading() const { return mDiskPackLoadedOrLoading; }
    bool coldStartComplete() const { return mColdStartComplete; }
    UINT32 getNumberOfAvailableDisks(IOTracker& iot);
    // Flushes the write caches of the pack's disks.
    // TODO(diskpack): flush the disks of the pack.
    StatusCode flushDisks(IOTracker& iot);

private:
    DiskPackManager();

    DIS mDis;
    bool mDiskPackLoadedOrLoading = false;
    bool mColdStartComplete = false;
};
