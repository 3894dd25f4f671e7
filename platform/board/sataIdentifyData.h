// The 256 words of IDENTIFY DEVICE that a simulated disk returns, built
// from its identity and the settings the host changed since power-on
// (write cache, look-ahead, SMART, APM). Strings are stored with the two
// bytes of each word swapped, as ATA does; word 255 is the integrity word.
#pragma once

#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int kSataIdentifyWords = 256;
constexpr UINT32 kSataIdentifyBytes = 512;
constexpr UINT16 kSataMaxMultipleSectors = 16;

// Words the drivers read, by number.
constexpr int kIdSerial = 10;
constexpr int kIdFirmware = 23;
constexpr int kIdModel = 27;
constexpr int kIdCapacity28 = 60;
constexpr int kIdAdditionalSupported = 69;
constexpr int kIdSataCapabilities = 76;
constexpr int kIdCommandSet1 = 82;
constexpr int kIdCommandSet2 = 83;
constexpr int kIdCommandSetExt = 84;
constexpr int kIdEnabled1 = 85;
constexpr int kIdEnabled2 = 86;
constexpr int kIdCapacity48 = 100;
constexpr int kIdMaxTrimBlocks = 105;
constexpr int kIdSectorProfile = 106;
constexpr int kIdWwn = 108;
constexpr int kIdLogicalSectorSize = 117;
constexpr int kIdDataSetManagement = 169;
constexpr int kIdRotationRate = 217;

// The settings a host may change, back to these at every power-on.
struct SataDriveSettings {
    bool writeCache = true;
    bool lookAhead = true;
    bool smartEnabled = true;
    bool apmEnabled = false;
    UINT8 apmLevel = 0;
    UINT16 multipleSectors = 0;
};

void sataIdentifyBuild(const SataDiskIdentity& identity, const SataDriveSettings& settings,
                       UINT16 (&words)[kSataIdentifyWords]);

// Reads an ATA string back (bytes swapped per word, trailing blanks off).
std::string sataIdentifyString(const UINT16* words, int firstWord, int wordCount);

} // namespace vx
