// A test's stand-in for part of what the disk pack's start asks of the
// system: every answer comes from the implementation registered before
// (the system manager's), except those a fixture overrides. install()
// registers it in that one's place for the rest of the process.
#pragma once

#include "ixo/diskpack/PackStartSystem.h"

class PackStartForward : public PackStartSystem {
public:
    void install()
    {
        if (&packStartSystem() == this) {
            return;
        }
        mNext = &packStartSystem();
        Registered<PackStartSystem>::Set(this);
    }

    void bootCheckpoint(const char* what) override { mNext->bootCheckpoint(what); }
    void clearDiskLbaSet(UINT16 slot) override { mNext->clearDiskLbaSet(slot); }
    void prepForPackLoad() override { mNext->prepForPackLoad(); }
    void setNewPack() override { mNext->setNewPack(); }
    bool LoadDiskPack2() override { return mNext->LoadDiskPack2(); }
    StatusCode LoadDiskPackReadOnly() override { return mNext->LoadDiskPackReadOnly(); }
    StatusCode UnloadDiskPackReadOnly() override { return mNext->UnloadDiskPackReadOnly(); }
    void displayPackLogs() override { mNext->displayPackLogs(); }
    bool regionMetadataSound(UINT16 ld) override { return mNext->regionMetadataSound(ld); }
    bool isCriticalDisk(UINT16 ld) override { return mNext->isCriticalDisk(ld); }
    bool hasDegradedZones() override { return mNext->hasDegradedZones(); }
    bool zoneZeroSelfMirrored() override { return mNext->zoneZeroSelfMirrored(); }
    StatusCode physicallyFreeZones(UINT32& count) override { return mNext->physicallyFreeZones(count); }
    void help() override { mNext->help(); }
    void DiskUnsuitable(UINT16 slot) override { mNext->DiskUnsuitable(slot); }

private:
    PackStartSystem* mNext = nullptr;
};
