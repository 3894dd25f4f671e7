// The hot-plug service: reads the kernel's hot-plug queue on its own thread
// and turns the messages into disk add and remove events for the disk
// manager. Here it starts nothing.
// TODO(diskpack): the hot-plug message queue (SetupHotPlug), the "tHotPlug"
// thread over mvCheckHotPlug and the insertion numbers it stores.
#pragma once

class DiskHotPlug {
public:
    static DiskHotPlug* GetInstance();

    // True when the service runs.
    bool Initialize() { return true; }
    void Shutdown() {}

private:
    DiskHotPlug() = default;
};
