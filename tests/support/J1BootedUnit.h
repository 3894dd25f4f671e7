// The booted appliance on the state a journal harness's power cut left:
// its disk images and journal memory taken as a unit's, booted read-only
// (the journalled writes kept), through a mains loss (hibernated, then
// copied back) and booted read-write (the writes replayed). The harness's
// stages can check the LUNs after it, on the same files.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace regionstack {
class Stages;
}

namespace j1harness {

// A CRC of each image file's data extents and their places: sparse images
// of terabytes are compared by what they hold.
std::vector<uLong> imageDigests(const std::vector<std::string>& images);

// Journal memory as a unit with a battery leaves it after a power cut,
// its memory test's pattern in place: a unit without disks booted once on
// `state`. The memory's file.
std::filesystem::path batteryKeptMemory(const std::filesystem::path& state);

// The cut's pack and journal memory as a unit's state folder: its disk
// images and journal memory the same files as the stages' (hard links), on
// a board of six bays with a battery; the setting "readonly" 1 on /bd0.
// The harness's kernel side has neither battery nor memory test: the
// battery is switched on, as a unit holding journalled writes keeps it, and
// the low window (the memory test's pattern) is the one of `donor`.
class BootedUnit {
public:
    BootedUnit(const regionstack::Stages& stages, const std::filesystem::path& state,
               const std::filesystem::path& donor);

    const std::filesystem::path& state() const { return mState; }
    std::vector<uLong> images() const { return imageDigests(mImages); }
    void readWrite() const;

private:
    std::filesystem::path mState;
    std::vector<std::string> mImages;
};

// Boots `unit` read-only, cuts its mains and boots it read-write: the
// read-only boot keeps its tags (`kept` of them, more than none) and writes
// nothing to the disks, the hibernation saves the journal, and the
// read-write boot copies it back and replays as many tags as were kept.
// Fails the test where one of these does not hold.
void bootReadOnlyThroughMainsLoss(const BootedUnit& unit, UINT32& kept);

} // namespace j1harness
