// The quick metadata consistency battery: the registered checks of the
// managers and caches in a fixed order, one section each, framed by
// flushes of the metadata journal.
#include "ixo/debug/DebugConsistencyCheck.h"

#include <cstring>
#include <ostream>
#include <string>

#include "ixo/debug/DebugClass.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/debug/WordRegistry.h"
#include "ixo/foundation/Trace.h"

namespace {

const std::string kStars(36, '*');

struct CheckEntry {
    // Null for the journal flush between the entries.
    const char* key;
    const char* heading;
    // The rule under the heading.
    unsigned rule;
};

// TODO(regionmanager): the region-metadata and disk-LBA trackers' entries.
const CheckEntry kInternalChecks[] = {
    {"dpm", "DiskPackManager:", 16}, {"rm", "RegionManager:", 15}, {"zm", "ZoneManager:", 12},    {"zoit", "Z0IT:", 5},
    {"cm", "ClusterManager:", 15},   {"catm", "CatManager:", 11},  {"hlbat", "HLBAT Cache:", 12}, {nullptr, nullptr, 0},
    {"zmdt", "ZMDT Cache:", 11},
};

void noFlush() {}

using Flush = void (*)();
constinit Flush flushMetadataJournal = noFlush;
constinit Flush pauseScanner = noFlush;
constinit Flush resumeScanner = noFlush;

// The failure banner: METACHECK FAILED in three rows of block letters.
void printFailureBanner()
{
    struct Letter {
        char name;
        const char* rows[3];
    };
    static constexpr Letter kFont[] = {
        {'M', {" _  _  ", "| \\/ | ", "|    | "}},
        {'E', {" ___ ", "|__  ", "|___ "}},
        {'T', {"_____ ", "  |   ", "  |   "}},
        {'A', {"  /\\   ", " /__\\  ", "/    \\ "}},
        {'C', {" ___ ", "|    ", "|___ "}},
        {'H', {"     ", "|___|", "|   |"}},
        {'K', {"     ", "|_/  ", "| \\  "}},
        {'F', {" ___ ", "|__  ", "|    "}},
        {'I', {"_ ", "| ", "| "}},
        {'L', {"     ", "|    ", "|___ "}},
        {'D', {" __  ", "|  \\ ", "|__/ "}},
        {' ', {"   ", "   ", "   "}},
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

bool runInternalChecks(std::ostream& os, bool verbose, const char* module)
{
    flushMetadataJournal();
    os << kStars << std::endl << "Running internal consistency checks:" << std::endl;
    bool passed = true;
    for (const CheckEntry& entry : kInternalChecks) {
        if (entry.key == nullptr) {
            flushMetadataJournal();
            continue;
        }
        const ConsistencyCheck* check = ConsistencyCheck::Find(entry.key);
        if (check == nullptr || (module != nullptr && strcmp(module, entry.key) != 0)) {
            continue;
        }
        os << entry.heading << std::endl << std::string(entry.rule, '-') << std::endl;
        const StatusCode status = check->Run(os, verbose);
        os << "Result = " << status << std::endl << std::endl;
        passed = passed && status.ok();
    }
    os << "Internal consistency checks complete" << std::endl << kStars << std::endl;
    if (!passed) {
        printFailureBanner();
    }
    return passed;
}

} // namespace

ConsistencyCheck::ConsistencyCheck(const char* key, Check check) : mKey(key), mCheck(check)
{
    WordRegistry<ConsistencyCheck>::Add(this);
}

ConsistencyCheck::~ConsistencyCheck() { WordRegistry<ConsistencyCheck>::Remove(this); }

const ConsistencyCheck* ConsistencyCheck::Find(const char* key) { return WordRegistry<ConsistencyCheck>::Find(key); }

void ConsistencyCheck::SetJournalFlush(void (*flush)()) { flushMetadataJournal = flush != nullptr ? flush : noFlush; }

void ConsistencyCheck::SetScannerPause(void (*pause)(), void (*resume)())
{
    pauseScanner = pause != nullptr ? pause : noFlush;
    resumeScanner = resume != nullptr ? resume : noFlush;
}

// TODO(layout): pause the defragmenter while the checks run, and resume its
// background process afterwards.
bool DebugClass::intConsistencyCheck(std::ostream& os, bool verbose, const char* module)
{
    if (!systemDiskPackLoaded()) {
        os << "No disk pack loaded." << std::endl;
        return true;
    }
    pauseScanner();
    const bool passed = runInternalChecks(os, verbose, module);
    resumeScanner();
    return passed;
}
