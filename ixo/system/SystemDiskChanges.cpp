// A disk joining the loaded pack, leaving it, or expunged from it for good:
// once the pack manager has updated the pack's records it tells the system
// manager, which passes the news on, in a fixed order, to the components
// that size, lay out, cache and light the pack. Also the one-time disk and
// journal error injection of the console.
#include <cstring>
#include <sstream>

#include "ixo/diskmanager/DiskInterface.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/system/SystemCommands.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPolicy.h"

namespace {

constexpr UINT32 kHardCacheSlotType = 2;
constexpr UINT32 kHardFastCacheSlotType = 3;
constexpr int kHighestSlot = 5;

bool isHardCacheSlot(unsigned short slot)
{
    const UINT32 type = rtpGetSlotType(slot);
    return type == kHardCacheSlotType || type == kHardFastCacheSlotType;
}

void traceChange(const char* operation, unsigned short ld, unsigned short slot)
{
    if (smTraceInfoFlow.IsTracing()) {
        smTraceInfoFlow << "SM: " << operation << ": ld #" << ld << ", Slot #" << slot << std::endl;
    }
}

void tracePack(const char* verb, unsigned short ld, unsigned short slot)
{
    if (smTraceVRBLDpm.IsTracing()) {
        coutTrace << "DiskPack after " << verb << " LD " << ld << " at slot " << slot << std::endl;
        DiskPackManager::GetInstance()->Dump(coutTrace, false);
    }
}

void postChange(const SystemManager& manager, const char* verb, unsigned short ld, unsigned short slot)
{
    std::ostringstream text;
    text << "SM: " << verb << " physical disk " << slot << " (logical disk " << ld << ")";
    manager.mEventLog->PostEvent(text);
}

} // namespace

void SystemManager::AddDisk(unsigned short ld, unsigned short slot)
{
    traceChange("AddDisk", ld, slot);
    tracePack("adding", ld, slot);
    postChange(*this, "add", ld, slot);
    DiskUtilizationDaemon::GetInstance()->PostEventCapacity();
    LayoutManager::GetInstance()->InitiateAddDisk(ld);
    evaluateTieringMode();
    BFCPackProduction::GetInstance()->AddDisk(ld);
    SystemPolicy::GetInstance()->DiskMounted(slot);
    unsigned long life[DiskManager::kSlotCount] = {};
    (void)DiskManager::GetInstance()->GetDrivesLifeRemaining(life, false); // refreshes the remembered values
}

void SystemManager::RemoveDisk(unsigned short ld, unsigned short slot)
{
    traceChange("RemoveDisk", ld, slot);
    tracePack("removing", ld, slot);
    SystemPolicy::GetInstance()->RemoveDisk(slot);
    postChange(*this, "remove", ld, slot);
    PassOnDeparture(ld, slot);
}

void SystemManager::ExpungeDisk(unsigned short ld, unsigned short slot)
{
    traceChange("ExpungeDisk", ld, slot);
    SystemPolicy::GetInstance()->ExpungeDisk(slot);
    postChange(*this, "expunge", ld, slot);
    PassOnDeparture(ld, slot);
}

void SystemManager::PassOnDeparture(unsigned short ld, unsigned short slot)
{
    DiskUtilizationDaemon::GetInstance()->PostEventCapacity();
    // The zones never lie on a cache slot's disk: nothing to lay out again.
    if (!isHardCacheSlot(slot)) {
        LayoutManager::GetInstance()->InitiateRemoveDisk(ld);
    }
    evaluateTieringMode();
    BFCPackProduction::GetInstance()->RemoveOrExpungeDisk(ld);
}

int injectErrorCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 3) {
        out << "Error: Invalid argc: usage: injectError physDisk read|write|spill" << std::endl;
        return -1;
    }
    out << "Got Disk " << argv[1] << std::endl;
    // Only a decimal slot number: text without digits must not arm slot 0.
    const int disk = parseSlotNumber(argv[1]);
    if (disk < 0) {
        out << "Error: Disk " << argv[1] << " greater than " << kHighestSlot << std::endl;
        return -1;
    }
    const char* operation = argv[2];
    const auto slot = static_cast<unsigned short>(disk);
    const bool read = strncmp(operation, "read", 4) == 0;
    if (!read && strncmp(operation, "spill", 5) == 0) {
        out << "Injecting journal spill error disk " << disk << std::endl;
        J2Manager::GetInstance()->InjectSpillError(slot);
        return 0;
    }
    if (!read && strncmp(operation, "write", 5) != 0) {
        out << "Error: Invalid argc: usage: injectError physDisk read|write" << std::endl;
        return -1;
    }
    IOTracker iot(IOTracker::READ);
    out << "Current disk count = " << DiskPackManager::GetInstance()->getNumberOfLogicalDisks(iot) << std::endl;
    out << "Injecting " << (read ? "READ " : "WRITE ") << "error into disk " << disk << std::endl;
    DiskManager* disks = DiskManager::GetInstance();
    if (read) {
        disks->InjectReadError(slot);
    } else {
        disks->InjectWriteError(slot);
    }
    return 0;
}
