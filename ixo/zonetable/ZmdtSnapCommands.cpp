// The console's "snapZmdt": take, show, look up, restore, erase, pause and
// resume the zone metadata cache's snapshot, on the system's cache. A
// subcommand is chosen by the first word beginning with its name.
#include <cstdlib>
#include <cstring>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/rangecache/HotZoneTable.h"
#include "ixo/zonetable/ZmdtSnapshot.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

int ZmdtSnapCommandHandler(int argc, char** argv, std::ostream& out);
int ZmdtSnapCommandHandler_Create(int argc, char** argv, std::ostream& out);
int ZmdtSnapCommandHandler_Erase(int argc, char** argv, std::ostream& out);
int ZmdtSnapCommandHandler_Help(int argc, char** argv, std::ostream& out);
int ZmdtSnapCommandHandler_Hot(int argc, char** argv, std::ostream& out);
int ZmdtSnapCommandHandler_Lookup(int argc, char** argv, std::ostream& out);
int ZmdtSnapCommandHandler_Pause(int argc, char** argv, std::ostream& out);
int ZmdtSnapCommandHandler_Restore(int argc, char** argv, std::ostream& out);
int ZmdtSnapCommandHandler_Resume(int argc, char** argv, std::ostream& out);
int ZmdtSnapCommandHandler_Show(int argc, char** argv, std::ostream& out);

namespace {

// The words before a subcommand's own: "snapZmdt" and the subcommand.
constexpr int kLeadingWords = 2;

// Dereferences the system's pointer without a test. ZmdtSnapCommandHandler has ruled out null
// before it calls a subcommand; code that calls one of the handlers directly has to do the same.
ZoneMetaDataTracker& cache() { return *zmdtSnapSystem().ZoneMetaDataCache(); }

// Milliseconds of the time base since `start`.
UINT64 millisecondsSince(UINT64 start) { return ticksToUs(getTimebase() - start) / 1000; }

int result(const StatusCode& status) { return status.ok() ? 0 : -1; }

// "<what><count> CROs in <ms>mS with <status>", the result of a run.
int reportCount(std::ostream& out, const char* what, UINT32 count, UINT64 start, const StatusCode& status)
{
    // The count and time are printed whatever the status, so a failed run shows how far the count
    // got, or 0 if it was never set.
    out << what << count << " CROs in " << millisecondsSince(start) << "mS with " << status << std::endl;
    return result(status);
}

// Takes the leading decimal digits; a word without any gives 0, and so does "0x10", whose digits
// end at the x. A mistyped list therefore selects list 0 instead of being refused.
UINT32 number(const char* word) { return static_cast<UINT32>(strtoul(word, nullptr, 10)); }

// Pause and resume both change the flag here, with zmdtSnapLock held. The create subcommand
// doesn't consult the flag in this code, so it can be asked for while paused.
void setPeriodic(bool on)
{
    ReentrantLockObject::LockInstance hold(&zmdtSnapLock());
    bZmdtSnapPeriodic = on;
}

struct Subcommand {
    const char* name;
    ConsoleCommand::Handler handler;
};

// Searched from the top, and the first match wins. No name here begins with another, so the order
// is free; a new name such as "showall" would have to stand before "show", or "show" would catch
// it.
const Subcommand kSubcommands[] = {
    {"create", ZmdtSnapCommandHandler_Create},   {"erase", ZmdtSnapCommandHandler_Erase},
    {"help", ZmdtSnapCommandHandler_Help},       {"hot", ZmdtSnapCommandHandler_Hot},
    {"lookup", ZmdtSnapCommandHandler_Lookup},   {"pause", ZmdtSnapCommandHandler_Pause},
    {"restore", ZmdtSnapCommandHandler_Restore}, {"resume", ZmdtSnapCommandHandler_Resume},
    {"show", ZmdtSnapCommandHandler_Show},
};

ConsoleCommand snapZmdtCommand("snapZmdt", "Take a snapshot of the ZMDT Cache", ZmdtSnapCommandHandler, "", false);

} // namespace

int ZmdtSnapCommandHandler(int argc, char** argv, std::ostream& out)
{
    // The pack is asked about first, and the cache pointer only if one is loaded. This stands
    // before the dispatch, so even "help" is refused without a pack.
    if (!systemDiskPackLoaded() || zmdtSnapSystem().ZoneMetaDataCache() == nullptr) {
        out << "No disk pack loaded." << std::endl;
        return -1;
    }
    if (argc < kLeadingWords) {
        return ZmdtSnapCommandHandler_Help(argc, argv, out);
    }
    for (const Subcommand& subcommand : kSubcommands) {
        // Compares only as many characters as the name has: "showing" runs show, while "sho"
        // matches nothing and ends in the help text.
        if (strncmp(argv[1], subcommand.name, strlen(subcommand.name)) == 0) {
            return subcommand.handler(argc, argv, out);
        }
    }
    return ZmdtSnapCommandHandler_Help(argc, argv, out);
}

// Both results have starting values, so the line printed is well defined even if the call fails
// before setting them. `created` picks the wording: "Created " when the call reports it made the
// area, otherwise "Wrote ".
int ZmdtSnapCommandHandler_Create(int, char**, std::ostream& out)
{
    const UINT64 start = getTimebase();
    UINT32 count = 0;
    bool created = false;
    const StatusCode status = cache().JoinAndCreateZmdtSnap(&count, created, false);
    return reportCount(out, created ? "Created " : "Wrote ", count, start, status);
}

// Erases at once, with no question back to the user; the help text carries the only warning.
int ZmdtSnapCommandHandler_Erase(int, char**, std::ostream& out)
{
    const UINT64 start = getTimebase();
    const StatusCode status = cache().EraseZmdtSnap();
    out << "Erased ZMDT Snapshot area in " << millisecondsSince(start) << "mS with " << status << std::endl;
    return result(status);
}

int ZmdtSnapCommandHandler_Help(int, char**, std::ostream& out)
{
    out << "Usage is snapZmdt <subcommand>, where subcommand is one of:" << std::endl
        << "  create: take a ZMDT Snapshot, creating area if necessary" << std::endl
        << "  erase: erase the ZMDT Snapshot area (be careful)" << std::endl
        << "  help: this subcommand" << std::endl
        << "  hot: list the hottest metadata zones" << std::endl
        << "  lookup  <LIST>  <ZONE>  <SECTOR> : lookup zone and offset within snapshot" << std::endl
        << "  pause: pause creation  of ZMDT snapshots" << std::endl
        << "  restore: restore the most recent ZMDT snapshot" << std::endl
        << "  resume: resume creation of ZMDT snapshots" << std::endl
        << "  show  <LIST>  : show ZMDT snapshot data" << std::endl
        << "<LIST> can be 0=list0, 1=list1, 2=newestList" << std::endl
        << "Output format is  zone:clusterNum:lenInClusters" << std::endl;
    // The fallback for a missing or unknown subcommand and for a wrong number of words also ends
    // here, so such a command line returns 0, not -1.
    return 0;
}

// Hands on the whole command line, with the two leading words still in front, and returns the
// hints' own result, -1 when their query fails.
int ZmdtSnapCommandHandler_Hot(int argc, char** argv, std::ostream& out)
{
    return zmdtSnapHints().Hot(argc, argv, out);
}

int ZmdtSnapCommandHandler_Lookup(int argc, char** argv, std::ostream& out)
{
    // Exactly five words are needed, for example "snapZmdt lookup 2 7 64" for sector 64 of zone 7
    // in the newest list.
    if (argc != kLeadingWords + 3) {
        return ZmdtSnapCommandHandler_Help(argc, argv, out);
    }
    UINT32 which = number(argv[2]);
    const UINT32 zone = number(argv[3]);
    const UINT32 sector = number(argv[4]);
    const StatusCode status = cache().LookupZmdtSnap(which, zone, sector);
    out << (status.ok() ? "Found entry " : "Did not find entry ") << zone << ":" << sector << " in snapshot " << which
        << std::endl;
    // Not finding the entry is an answer, not a failure: only the printed text tells the two
    // apart.
    return 0;
}

// Works through the flag alone and calls nothing on the cache, so it holds until resume, or other
// code, sets the flag again.
int ZmdtSnapCommandHandler_Pause(int, char**, std::ostream& out)
{
    setPeriodic(false);
    out << "Paused periodic ZMDT Snapshot creation" << std::endl;
    return 0;
}

// Runs at once on the live cache. Unlike lookup and show, it passes the status on, so a failed
// restore returns -1.
int ZmdtSnapCommandHandler_Restore(int, char**, std::ostream& out)
{
    const UINT64 start = getTimebase();
    UINT32 count = 0;
    const StatusCode status = cache().RestoreZmdtSnap(&count);
    return reportCount(out, "Restored ", count, start, status);
}

int ZmdtSnapCommandHandler_Resume(int, char**, std::ostream& out)
{
    setPeriodic(true);
    out << "Resumed periodic ZMDT Snapshot creation" << std::endl;
    return 0;
}

int ZmdtSnapCommandHandler_Show(int argc, char** argv, std::ostream& out)
{
    // The list number is required: plain "snapZmdt show" prints the help instead of choosing a
    // list.
    if (argc != kLeadingWords + 1) {
        return ZmdtSnapCommandHandler_Help(argc, argv, out);
    }
    (void)cache().ShowZmdtSnap(out, number(argv[2])); // an empty or missing list shows nothing
    return 0;
}
