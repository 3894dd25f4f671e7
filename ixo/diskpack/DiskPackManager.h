// The disk pack manager: which disks form the loaded pack, their logical
// disk numbers and the pack identity record. Here it holds its
// error-injection points and the record of the loaded pack; the pack's
// discovery and loading come with the manager itself.
#pragma once

#include "ixo/diskpack/DIS.h"
#include "ixo/system/ManagerBase.h"

class DiskPackManager : public ManagerBase {
public:
    static DiskPackManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

    // The identity record of the loaded pack.
    DIS& GetDis() { return mDis; }

private:
    DiskPackManager();

    DIS mDis;
};
