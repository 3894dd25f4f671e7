// What the storage layers from the region manager up to the zone manager
// ask of the system manager above them: the metadata caches its start-up
// makes, the state of the pack and of start-up, the system event log and
// the tiering mode. The system manager registers its implementation when
// the process image loads (ixo/system/SystemStorageLinks.cpp); until then,
// and in a program without it, the defaults below answer.
#pragma once

#include "ixo/foundation/Registered.h"

class DiskLBAMetaDataTracker;
class RegionMetaDataTracker;

class StorageSystem {
public:
    virtual ~StorageSystem() = default;

    // The region metadata cache and the disk-LBA metadata cache; null until
    // start-up makes them, and by default.
    virtual RegionMetaDataTracker* RegionMetaDataCache() { return nullptr; }
    virtual DiskLBAMetaDataTracker* DiskLBAMetaDataCache() { return nullptr; }
    // A disk pack is loaded; never by default.
    virtual bool DiskPackLoaded() { return false; }
    // This start-up clears the disks; never by default.
    virtual bool ClearDiskRequested() { return false; }
    // Posts a line to the system event log once start-up has made it; by
    // default the line is lost.
    virtual void PostEvent(const char*) {}
    // The system manager reviews its tiering mode after the zones'
    // redundancy changed; nothing by default.
    virtual void EvaluateTieringMode() {}
};

inline StorageSystem& storageSystem() { return Registered<StorageSystem>::Get(); }
