// The hot-plug service: reads the kernel's hot-plug queue on its own thread
// and turns the messages into disk add and remove events for the disk
// manager, which starts and stops it as its DiskHotPlugService (the system
// manager's start-up registers it). Here it starts nothing.
// TODO(diskpack): the hot-plug message queue (SetupHotPlug), the "tHotPlug"
// thread over mvCheckHotPlug and the insertion numbers it stores.
#pragma once

#include "ixo/diskmanager/DiskManagerClients.h"

class DiskHotPlug : public DiskHotPlugService {
public:
    static DiskHotPlug* GetInstance();

    // True when the service runs.
    bool Initialize() override { return true; }
    void Shutdown() override {}

private:
    DiskHotPlug() = default;
};
