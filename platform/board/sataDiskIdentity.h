// A simulated SATA disk's identity, kept beside its image as
// disks/slotNN.meta (key=value lines) so that it moves with the disk from
// bay to bay: what the drive reports in IDENTIFY DEVICE and SMART, and how
// its write cache behaves. Profiles give ready-made identities of the kinds
// of drive the firmware must handle.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace vx {

// What FLUSH CACHE does: makes the cache durable, is accepted but keeps the
// data volatile (a drive that lies), or is not supported (aborts).
enum class SataFlushKind { Working, Lying, None };

struct SataSmartAttribute {
    UINT8 id;
    UINT16 flags;
    UINT8 value; // normalised
    UINT8 worst;
    UINT64 raw; // 48 bits
    UINT8 threshold;
};

// An IDENTIFY DEVICE word set over what the identity implies.
struct SataIdentifyWord {
    int index;
    UINT16 value;
};

struct SataDiskIdentity {
    std::string model;    // at most 40 characters
    std::string serial;   // at most 20
    std::string firmware; // at most 8
    UINT64 wwn = 0;
    UINT64 capacity = 0; // logical sectors
    UINT32 sectorSize = 512;
    UINT32 physicalSectorSize = 512;
    UINT16 rpm = 7200; // 1: solid state
    bool lba48 = true;
    bool ncq = true;
    bool smart = true;
    bool trim = false;
    bool trimZero = false; // reads of a trimmed range return zeros
    UINT16 maxTrimBlocks = 0;
    bool microcode = true;
    bool apm = false;
    SataFlushKind flush = SataFlushKind::Working;
    UINT64 cacheBytes = 32ull << 20; // written back past its high mark
    std::vector<SataSmartAttribute> attributes;
    std::vector<SataIdentifyWord> words;
};

constexpr size_t kSataMetaMessageMax = 256;

// A number as the .meta files and the console write it (decimal, 0x
// hexadecimal or 0 octal) of at most `max`; false for anything else.
bool sataNumberParse(const std::string& text, UINT64 max, UINT64* value);

// Parses a .meta text; keys left out keep the defaults above (capacity 0:
// the image's size decides). `message` gets the first error.
STATUS sataDiskIdentityParse(const char* text, SataDiskIdentity* identity, char* message, size_t messageSize);
std::string sataDiskIdentityFormat(const SataDiskIdentity& identity);

// The .meta path beside an image path ("disks/slot01.img" gives
// "disks/slot01.meta"); for a block device, in the state folder's disks/
// under the device's name ("/dev/sdb" gives "disks/sdb.meta"), since /dev
// holds no files of ours.
std::string sataDiskMetaPath(const std::string& imagePath);
STATUS sataDiskIdentityLoad(const std::string& metaPath, SataDiskIdentity* identity, char* message, size_t messageSize);
STATUS sataDiskIdentitySave(const std::string& metaPath, const SataDiskIdentity& identity);

// The identity of a drive of `profile` with `capacityBytes` of storage:
// "rotating", "ssd", "4kn", "512e", "no48bit", "noflush", "lyingflush",
// "64kio" (a model limited to 64 KiB transfers) and the SSD models whose
// SMART attributes the firmware knows: "samsungssd", "intelssd",
// "micronssd", "toshibassd", "saberssd"; "prohibited", a model the
// firmware will not take into a pack. ERROR for an unknown profile.
STATUS sataDiskProfileIdentity(const char* profile, UINT64 capacityBytes, const char* serial,
                               SataDiskIdentity* identity);
// The profile names, for listings.
const std::vector<std::string>& sataDiskProfileNames();

// Writes `profile`'s identity beside the image when it has none yet (the
// launcher's default disks); the serial comes from the image's name.
STATUS sataDiskMetaCreate(const std::string& imagePath, const char* profile, UINT64 capacityBytes);

} // namespace vx
