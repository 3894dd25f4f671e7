// What pack discovery leaves for the choice of the pack: the candidate
// packs (one per pack identity found, each with its disks' containers) and
// the disks without a usable record, free for re-use.
#pragma once

#include <list>
#include <memory>

#include "ixo/diskpack/DIS.h"

class DISList {
public:
    DISList(std::unique_ptr<DIS> dis, bool hardCache) : diskInfo(std::move(dis)), mHardCache(hardCache) {}

    // While every disk gathered here sits in a cache slot.
    bool isHardCache() const { return mHardCache; }
    void clearHardCache() { mHardCache = false; }

    std::unique_ptr<DIS> diskInfo;

private:
    bool mHardCache;
};

using CandidatePackList = std::list<DISList>;
using AvailableDiskList = std::list<std::unique_ptr<DIS::LogicalDiskContainer>>;
