// The ready-made identities of sataDiskProfileIdentity: rotating and
// solid-state drives, the sector profiles, the drives without 48-bit
// addressing or a working flush, a model limited to 64 KiB transfers, and
// SSD models whose SMART attributes sit where the firmware's model table
// expects them (temperature, life remaining and LBAs written each in the
// attribute and encoding that model uses).
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/stat.h>

#include "platform/board/sataDiskIdentity.h"

namespace vx {
namespace {

// The largest 28-bit value, used as a sector count, so 512-byte sectors give at most 268435455 *
// 512 = 137438952960 bytes.
constexpr UINT64 kMax28BitSectors = 0x0FFFFFFF;
// Not a speed but the rotation rate that marks a drive as non-rotating; it also decides between
// APM and TRIM below.
constexpr UINT16 kSsdRpm = 1;
constexpr UINT16 kSsdTrimBlocks = 8;

// Status flags of a SMART attribute entry: pre-fail/advisory, online,
// performance, error rate, event count, self-preserving.
constexpr UINT16 kFlagsPrefail = 0x0033;
// Differs from the pre-fail flags only in bit 0, the pre-fail bit.
constexpr UINT16 kFlagsAdvisory = 0x0032;
// The advisory flags without bit 4, the event count.
constexpr UINT16 kFlagsTemperature = 0x0022;

using Attributes = std::vector<SataSmartAttribute>;

// Every drive: reallocated sectors, power-on hours, power cycles.
Attributes common()
{
    return {{5, kFlagsPrefail, 100, 100, 0, 10},
            {9, kFlagsAdvisory, 99, 99, 1200, 0},
            {12, kFlagsAdvisory, 99, 99, 310, 0}};
}

// Temperature 35 C, 97 % of the life left, in each model's encoding.
Attributes with(Attributes extra)
{
    Attributes all = common();
    // Nothing removes duplicates, so an extra entry with id 5, 9 or 12 would be listed beside the
    // common one.
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// The table fills its rows by position, so the order of these fields must match the order of the
// values in each row.
struct Profile {
    const char* name;
    const char* model;
    UINT16 rpm;
    UINT32 sectorSize;
    // Larger than sectorSize for a drive that emulates small sectors: 4096 over 512 makes 8
    // logical sectors per physical one, which the identify data reports as log2, 3.
    UINT32 physicalSectorSize;
    bool lba48;
    SataFlushKind flush;
    Attributes attributes;
};

const std::vector<Profile>& profiles()
{
    // Built on the first call and never freed, so the pointers profileNamed returns into it stay
    // valid until the process ends.
    static const auto* table = new std::vector<Profile>{
        {"rotating", "ZELKO HD7200", 7200, 512, 512, true, SataFlushKind::Working,
         with({{194, kFlagsTemperature, 35, 45, 35, 0}})},
        {"ssd", "SanDisk SDSSDHII240G", kSsdRpm, 512, 512, true, SataFlushKind::Working,
         with({{194, kFlagsTemperature, 65, 55, 35, 0}, {230, kFlagsAdvisory, 97, 97, 0, 0}})},
        {"4kn", "ZELKO HD4KN", 7200, 4096, 4096, true, SataFlushKind::Working,
         with({{194, kFlagsTemperature, 35, 45, 35, 0}})},
        {"512e", "ZELKO HD512E", 5400, 512, 4096, true, SataFlushKind::Working,
         with({{194, kFlagsTemperature, 35, 45, 35, 0}})},
        {"no48bit", "ZELKO HD28BIT", 5400, 512, 512, false, SataFlushKind::Working,
         with({{194, kFlagsTemperature, 35, 45, 35, 0}})},
        {"noflush", "ZELKO HDNOFLUSH", 7200, 512, 512, true, SataFlushKind::None,
         with({{194, kFlagsTemperature, 35, 45, 35, 0}})},
        {"lyingflush", "ZELKO SSDLYING", kSsdRpm, 512, 512, true, SataFlushKind::Lying,
         with({{194, kFlagsTemperature, 35, 45, 35, 0}})},
        {"64kio", "ST820AS", 4200, 512, 512, true, SataFlushKind::Working,
         with({{194, kFlagsTemperature, 35, 45, 35, 0}})},
        {"samsungssd", "Samsung SSD 850 EVO 250GB", kSsdRpm, 512, 512, true, SataFlushKind::Working,
         with({{177, kFlagsPrefail, 97, 97, 12, 0},
               {190, kFlagsTemperature, 65, 55, 35, 0},
               {241, kFlagsAdvisory, 99, 99, 123456789, 0}})},
        {"intelssd", "INTEL SSDSC2BW240A4", kSsdRpm, 512, 512, true, SataFlushKind::Working,
         with({{194, kFlagsTemperature, 35, 45, 35, 0},
               {232, kFlagsPrefail, 97, 97, 0, 10},
               {241, kFlagsAdvisory, 100, 100, 1000, 0}})},
        {"micronssd", "Micron_M500_MTFDDAK240MAV", kSsdRpm, 512, 512, true, SataFlushKind::Working,
         with({{194, kFlagsTemperature, 115, 100, 35, 0}, {202, kFlagsPrefail, 97, 97, 3, 0}})},
        {"toshibassd", "TOSHIBA THNSNJ256GCSU", kSsdRpm, 512, 512, true, SataFlushKind::Working,
         with({{194, kFlagsTemperature, 65, 55, 35, 0},
               {232, kFlagsPrefail, 97, 97, 0, 10},
               {249, kFlagsAdvisory, 100, 100, 500, 0}})},
        {"saberssd", "OCZ-SABER1000", kSsdRpm, 512, 512, true, SataFlushKind::Working,
         with({{190, kFlagsTemperature, 35, 45, 35, 0},
               {233, kFlagsPrefail, 97, 97, 0, 0},
               {241, kFlagsAdvisory, 100, 100, 500, 0}})},
        {"prohibited", "ST3500AS0", 7200, 512, 512, true, SataFlushKind::Working,
         with({{194, kFlagsTemperature, 35, 45, 35, 0}})},
    };
    return *table;
}

// Exact, case-sensitive match; a null or unknown name gives nullptr.
const Profile* profileNamed(const char* name)
{
    for (const Profile& p : profiles()) {
        if (name != nullptr && strcmp(p.name, name) == 0) {
            return &p;
        }
    }
    return nullptr;
}

// A serial no other simulated disk is likely to carry, since the disk pack
// tells disks apart by it.
std::string freshSerial()
{
    std::random_device random;
    // Room for the 20 characters of an ATA serial and the terminator; the text made here has 3 + 8
    // + 4 = 15. The mask keeps the last group at four digits.
    char serial[21];
    snprintf(serial, sizeof serial, "ZLK%08X%04X", unsigned(random()), unsigned(random() & 0xFFFF));
    return serial;
}

// Depends on the serial alone, so a disk that keeps its serial keeps its WWN.
UINT64 wwnOf(const std::string& serial)
{
    UINT64 hash = 1469598103934665603ull;
    for (char c : serial) {
        // Without the cast a char above 0x7F could be sign-extended and change the upper bits of
        // the hash.
        hash = (hash ^ UINT8(c)) * 1099511628211ull;
    }
    // The top 28 bits are fixed and the low 36 come from the hash.
    return 0x5000C50000000000ull | (hash & 0xFFFFFFFFFull);
}

} // namespace

// Fills a local identity and copies it out at the end, so on ERROR the caller's is untouched. A
// null or empty serial asks for a random one.
STATUS sataDiskProfileIdentity(const char* profile, UINT64 capacityBytes, const char* serial,
                               SataDiskIdentity* identity)
{
    const Profile* p = profileNamed(profile);
    if (p == nullptr) {
        return ERROR;
    }
    SataDiskIdentity d;
    d.model = p->model;
    d.serial = serial != nullptr && *serial != '\0' ? serial : freshSerial();
    d.firmware = "ZK01";
    d.wwn = wwnOf(d.serial);
    d.sectorSize = p->sectorSize;
    d.physicalSectorSize = p->physicalSectorSize;
    // In the drive's own logical sectors, a partial last one dropped: 10000 bytes make 2 sectors
    // of 4096 or 19 of 512.
    d.capacity = capacityBytes / p->sectorSize;
    d.rpm = p->rpm;
    d.lba48 = p->lba48;
    // Native command queuing uses 48-bit addresses, so a drive without them can't offer it.
    d.ncq = p->lba48;
    d.flush = p->flush;
    d.apm = p->rpm != kSsdRpm;
    d.trim = p->rpm == kSsdRpm;
    d.trimZero = d.trim;
    d.maxTrimBlocks = d.trim ? kSsdTrimBlocks : 0;
    d.attributes = p->attributes;
    // Must follow the division, since the limit counts sectors: 200000000000 bytes are 390625000
    // sectors of 512, cut to 268435455.
    if (!d.lba48 && d.capacity > kMax28BitSectors) {
        d.capacity = kMax28BitSectors;
    }
    *identity = d;
    return OK;
}

// Names in table order, gathered once from the table that the lookup searches, so a new row shows
// up in both.
const std::vector<std::string>& sataDiskProfileNames()
{
    static const auto* names = [] {
        auto* list = new std::vector<std::string>;
        for (const Profile& p : profiles()) {
            list->push_back(p.name);
        }
        return list;
    }();
    return *names;
}

// Leaves existing metadata alone, so a disk keeps its serial across calls; profile and
// capacityBytes are then ignored, and even an unknown profile name returns OK.
STATUS sataDiskMetaCreate(const std::string& imagePath, const char* profile, UINT64 capacityBytes)
{
    std::string metaPath = sataDiskMetaPath(imagePath);
    struct stat info {};
    if (stat(metaPath.c_str(), &info) == 0) {
        return OK;
    }
    SataDiskIdentity identity;
    // The null serial gives each new image a random serial and the WWN derived from it.
    if (sataDiskProfileIdentity(profile, capacityBytes, nullptr, &identity) != OK) {
        return ERROR;
    }
    return sataDiskIdentitySave(metaPath, identity);
}

} // namespace vx
