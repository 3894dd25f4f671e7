// The quick metadata consistency battery: each manager's own internal
// check in a fixed order, one section each, framed by flushes of the
// metadata journal.
#include <cstring>
#include <ostream>
#include <string>

#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/DebugClass.h"
#include "ixo/foundation/Trace.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

const std::string kStars(36, '*');

struct CheckEntry {
    const char* key;
    const char* heading;
    // The rule under the heading.
    unsigned rule;
    // Null for the journal flush between the entries.
    StatusCode (*check)(std::ostream& os, bool verbose);
};

StatusCode checkManager(ManagerBase& manager, std::ostream& os) { return manager.internalConsistencyCheck(os); }

// A tracker start-up has not made is nothing to check.
StatusCode checkTracker(CacheRangeTracker* tracker, std::ostream& os, bool verbose)
{
    return tracker != nullptr ? tracker->internalConsistencyCheck(os, verbose) : StatusCode::Success;
}

// TODO(zonemanager): its own check with the verbose form.
// TODO(regionmanager): the region-metadata and disk-LBA trackers' entries.
const CheckEntry kInternalChecks[] = {
    {"dpm", "DiskPackManager:", 16,
     [](std::ostream& os, bool) { return checkManager(*DiskPackManager::GetInstance(), os); }},
    {"rm", "RegionManager:", 15,
     [](std::ostream& os, bool) { return checkManager(*RegionManager::GetInstance(), os); }},
    {"zm", "ZoneManager:", 12,
     [](std::ostream& os, bool) { return checkManager(*ZoneManager::GetInstance(), os); }},
    {"zoit", "Z0IT:", 5,
     [](std::ostream& os, bool) { return checkManager(Zone0InfoTable::GetInstance(), os); }},
    {"cm", "ClusterManager:", 15,
     [](std::ostream& os, bool) { return checkManager(*ClusterManager::GetInstance(), os); }},
    {"catm", "CatManager:", 11,
     [](std::ostream& os, bool) { return checkManager(*CATManager::GetInstance(), os); }},
    {"hlbat", "HLBAT Cache:", 12,
     [](std::ostream& os, bool verbose) {
         return checkTracker(SystemManager::GetInstance()->pHostLbaCacheTracker, os, verbose);
     }},
    {nullptr, nullptr, 0, nullptr},
    {"zmdt", "ZMDT Cache:", 11,
     [](std::ostream& os, bool verbose) {
         return checkTracker(SystemManager::GetInstance()->pMetaDataTracker, os, verbose);
     }},
};

void flushMetadataJournal()
{
    (void)J2Manager::GetInstance()->forceFlush(false); // the checks read what reached the disks either way
}

// The failure banner: METACHECK FAILED in three rows of block letters.
void printFailureBanner()
{
    struct Letter {
        char name;
        const char* rows[3];
    };
    static constexpr Letter kFont[] = {
        {'M', {" _  _  ", "| \\/ | ", "|    | "}}, {'E', {" ___ ", "|__  ", "|___ "}},
        {'T', {"_____ ", "  |   ", "  |   "}},    {'A', {"  /\\   ", " /__\\  ", "/    \\ "}},
        {'C', {" ___ ", "|    ", "|___ "}},       {'H', {"     ", "|___|", "|   |"}},
        {'K', {"     ", "|_/  ", "| \\  "}},      {'F', {" ___ ", "|__  ", "|    "}},
        {'I', {"_ ", "| ", "| "}},                {'L', {"     ", "|    ", "|___ "}},
        {'D', {" __  ", "|  \\ ", "|__/ "}},       {' ', {"   ", "   ", "   "}},
    };
    for (int row = 0; row < 3; ++row) {
        std::string line;
        for (char c : std::string("METACHECK FAILED")) {
            for (const Letter& letter : kFont) {
                if (letter.name == c) {
                    line += letter.rows[row];
                }
            }
        }
        coutTrace << line << std::endl;
    }
    coutTrace << std::endl;
}

} // namespace

// TODO(reclaim): pause the defragmenter and the CAT scanner while the
// checks run, and resume their background processes afterwards.
bool DebugClass::intConsistencyCheck(std::ostream& os, bool verbose, const char* module)
{
    if (!SystemManager::GetInstance()->mDiskPackLoaded) {
        os << "No disk pack loaded." << std::endl;
        return true;
    }
    flushMetadataJournal();
    os << kStars << std::endl << "Running internal consistency checks:" << std::endl;
    bool passed = true;
    for (const CheckEntry& entry : kInternalChecks) {
        if (entry.check == nullptr) {
            flushMetadataJournal();
            continue;
        }
        if (module != nullptr && strcmp(module, entry.key) != 0) {
            continue;
        }
        os << entry.heading << std::endl << std::string(entry.rule, '-') << std::endl;
        const StatusCode status = entry.check(os, verbose);
        os << "Result = " << status << std::endl << std::endl;
        passed = passed && status.value == StatusCode::Success;
    }
    os << "Internal consistency checks complete" << std::endl << kStars << std::endl;
    if (!passed) {
        printFailureBanner();
    }
    return passed;
}
