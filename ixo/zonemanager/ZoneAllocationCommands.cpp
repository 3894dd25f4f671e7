// The zone manager's console commands that allocate, release and flag
// zones. All three are intrusive: they change the live zone table, and a
// forced release can make the array unusable.
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ScopedTaskPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneRelayout.h"
#include "platform/vx/taskLib.h"

namespace {

// The manager is looked up on each call and not held, so the command objects at the end of the
// file can be constructed without touching it.
ZoneManager& zm() { return *ZoneManager::GetInstance(); }

// The bulk allocation runs below the console's own work.
constexpr int kAllocZonesPriority = 195;

// Allocates a single zone under a tracker of its own, so each zone is committed before the next
// one is begun and a later failure leaves the earlier zones in place.
StatusCode AllocateOneZone()
{
    IOTracker iot(IOTracker::iotType(1));
    UINT32 zone = 0;
    const StatusCode allocated = zm().AllocateZone(zone, iot, true);
    const StatusCode committed = iot.commit();
    // The commit has run even when the allocation failed. The allocation's error is reported
    // first, being the earlier of the two; after a good allocation the commit decides the result.
    return allocated.failed() ? allocated : committed;
}

int AllocZonesCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        out << "alloczones <amount>" << std::endl;
        return 0;
    }
    // Text that does not start with a number parses to 0, so the check below turns it away
    // together with a literal 0.
    const unsigned long amount = std::strtoul(argv[1], nullptr, 10);
    if (amount == 0) {
        out << "You must specify more than zero Zones to allocate" << std::endl;
        return 0;
    }
    out << "Request to allocate " << amount << " Zones" << std::endl;
    const UINT64 start = getTimebase();
    {
        // The lowered priority lasts until this block ends, the early return on an error included,
        // so the closing message is written at the task's former priority.
        ScopedTaskPriority low(kAllocZonesPriority);
        for (unsigned long done = 0; done < amount; ++done) {
            const StatusCode status = AllocateOneZone();
            if (status.failed()) {
                out << "Error allocating Zones: " << status << std::endl
                    << "Prior to this error we had already allocated " << done << std::endl;
                // Nothing is rolled back: if the fourth allocation fails, done is 3 and those
                // three zones stay allocated. The handler returns 0 here too, as the outcome is
                // told in the text.
                return 0;
            }
            // A delay of zero ticks gives other ready tasks of the same priority a turn between
            // two zones.
            vx::taskDelay(0);
        }
        coutTrace << "Allocation completed in " << ticksToUs(getTimebase() - start) / kMicrosecondsPerSecond
                  << " seconds" << std::endl;
    }
    out << "Allocated " << amount << " Zones successfully" << std::endl;
    return 0;
}

int deallocateZoneCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        out << "Missing Zone number" << std::endl;
        return 0;
    }
    if (argc > 2) {
        out << "Unknown parameter " << argv[2] << std::endl;
        return 0;
    }
    const UINT32 zone = static_cast<UINT32>(std::strtoul(argv[1], nullptr, 10));
    IOTracker iot(IOTracker::iotType(1));
    const StatusCode released = zm().DeallocateZone(zone, iot);
    const StatusCode committed = iot.commit();
    // Both the release and its commit must succeed for the pass message. The commit is made even
    // when the release was refused.
    out << (released.ok() && committed.ok() ? "Zone deallocate passed" : "Zone deallocate failed") << std::endl;
    return 0;
}

using FlagSetter = StatusCode (ZoneManager::*)(const UINT32&, IOTracker&, bool);

// The setter a flag's name stands for; null for an unknown name.
FlagSetter SetterOf(const char* flag)
{
    // The match is exact and case-sensitive: "metadata" finds its setter, while "Metadata" falls
    // through to null and so to the usage text.
    if (std::strcmp(flag, "mirrorOnly") == 0) {
        return &ZoneManager::SetMirrorOnly;
    }
    if (std::strcmp(flag, "metadata") == 0) {
        return &ZoneManager::SetMetadata;
    }
    if (std::strcmp(flag, "transactional") == 0) {
        return &ZoneManager::SetTransactional;
    }
    return nullptr;
}

int changeZoneFlagsCommandHandler(int argc, char** argv, std::ostream& out)
{
    // The argument count is tested first in each of these three lines, so argv[2] and argv[3] are
    // read only when they exist.
    const bool add = argc == 4 && std::strcmp(argv[2], "add") == 0;
    const bool remove = argc == 4 && std::strcmp(argv[2], "remove") == 0;
    const FlagSetter setter = argc == 4 ? SetterOf(argv[3]) : nullptr;
    if ((!add && !remove) || setter == nullptr) {
        out << "Invalid args: usage: changeZoneFlags zoneNum <add|remove> <mirrorOnly|metadata|transactional>"
            << std::endl;
        return 0;
    }
    const UINT32 zone = static_cast<UINT32>(std::strtoul(argv[1], nullptr, 10));
    IOTracker iot(IOTracker::iotType(1));
    // The flag's new value is add itself: true for "add", and false for "remove", since the check
    // above let nothing else through.
    const StatusCode changed = (zm().*setter)(zone, iot, add);
    // The relayout below waits for this commit to succeed. It is started for adding and for
    // removing the transactional flag, but not for the other two flags.
    const StatusCode committed = iot.commit();
    // A refused change is traced where it was refused.
    if (changed.ok() && committed.ok() && setter == &ZoneManager::SetTransactional) {
        // The zone may now belong on other disks.
        zoneRelayout().InitiateBackgroundRepair();
    }
    return 0;
}

ConsoleCommand allocZonesCommand("alloczones", "Allocate the specified number of Zones to pad out the system.",
                                 AllocZonesCommandHandler, "", false);
ConsoleCommand deallocateZoneCommand("deallocateZone",
                                     "Forcibly deallocates a Zone - CAUTION: can make the array unusable!",
                                     deallocateZoneCommandHandler, "", false);
ConsoleCommand changeZoneFlagsCommand("changeZoneFlags", "directly modify the flags on a zone",
                                      changeZoneFlagsCommandHandler, "", false);

} // namespace
