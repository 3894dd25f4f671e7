// The console's direct work on a disk's DIS records, and the printers of
// the records. "disDump" reads sectors and shows them as records whatever
// they hold; "wipeDisk" overwrites the three DIS ranges so that discovery
// offers the disk for re-use. "wipeDisk" is intrusive: it expunges a
// member of the pack first and destroys the records for good.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <memory>
#include <ostream>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DisBlocks.h"
#include "ixo/diskpack/DiskBuffer.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/BoundedCopy.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr UINT32 kSectorBytes = disblock::kSectorBytes;
constexpr UINT32 kWipeWriteSectors = 128;
constexpr UINT32 kWipeWrites = 16;
constexpr UINT64 kWipeAreaSectors = UINT64{kWipeWriteSectors} * kWipeWrites;
constexpr UINT32 kWipeBufferBytes = kWipeWriteSectors * kSectorBytes;
constexpr UINT8 kWipeFill = 0x77;
// The middle area: the multiple of this step nearest below half the disk.
constexpr UINT64 kMiddleAreaStep = 26880;
// The last area starts this far before the end, lowered to a multiple of 8.
constexpr UINT64 kLastAreaLead = 2041;
constexpr UINT64 kLargestCapacity = 0xFFFFFFFF;
constexpr int kExpungeWaitSeconds = 2;
// An expunge the pack refuses (a disk it cannot lose) never completes.
constexpr int kExpungeWaits = 30;

DiskManager& disks() { return *DiskManager::GetInstance(); }

// The sector as a record: the global part of either format, then the local
// part and extension at their current places whatever the format.
void parseSector(const UINT8* sector, DIS& dis, DIS::LogicalDiskContainer& container)
{
    disblock::readGlobal(sector, dis);
    dis.sig0 = disblock::globalSignature(sector);
    if (!disblock::isCurrentFormat(sector)) {
        // The old global part runs on into what would be the zone-table
        // locations; shown as they read.
        const auto* zis = reinterpret_cast<const disblock::ZisPart*>(sector + sizeof(disblock::LegacyHead));
        for (UINT32 i = 0; i < DIS::kZisLocationCount; ++i) {
            dis.zisLocation(i) = DIS::ZisLocation{zis[i].ld.Get(), zis[i].rn.Get()};
        }
    }
    disblock::readLocal(sector, DIS::kDisVersion, container);
    disblock::readExtension(sector, DIS::kDisVersion, container);
}

bool stopsTheDump(StatusCode status)
{
    return status.value == StatusCode::DiskNotPresent || status.value == StatusCode::DM_DeviceTimeout;
}

} // namespace

int DiskPackManager::disDumpCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 4) {
        out << "Usage: ixo disDump <slot> <start LBA> <number of records>" << std::endl;
        return -1;
    }
    const auto slot = static_cast<UINT16>(strtoul(argv[1], nullptr, 0));
    const UINT64 start = strtoull(argv[2], nullptr, 0);
    const UINT64 count = strtoull(argv[3], nullptr, 0);
    out << "Dumping " << count << " DIS records from " << std::hex << start << std::dec << " on disk " << slot
        << std::endl;
    alignas(diskbuffer::kAlignment) UINT8 block[DIS::kDisBlockBytes];
    StatusCode status = StatusCode::Success;
    for (UINT64 lba = start; lba < start + count; ++lba) {
        if (lba == start || lba % DIS::kDisBlockSectors == 0) {
            status = disks().ReadData(slot, block, diskbuffer::lowerTo8(lba), DIS::kDisBlockSectors);
        }
        if (status.failed()) {
            out << "DPM::disDump: read error = " << status << std::endl;
            if (stopsTheDump(status)) {
                return -1;
            }
            continue;
        }
        DIS dis;
        auto container = std::make_unique<DIS::LogicalDiskContainer>();
        DIS::LogicalDiskContainer& record = *container;
        parseSector(block + (lba % DIS::kDisBlockSectors) * kSectorBytes, dis, record);
        // Entered at index 0 whatever logical disk the sector names.
        const UINT16 ldNum = record.ldNum;
        record.ldNum = 0;
        dis.enterContainer(container.release());
        record.ldNum = ldNum;
        out << "DIS at LBA = " << std::hex << lba << std::dec << " (offset " << lba - start << ") :" << std::endl
            << dis << std::endl;
    }
    return 0;
}

void DiskPackManager::wipeAreas(UINT64 capacity, UINT64 (&first)[kWipeAreaCount])
{
    const UINT64 cap = std::min(capacity, kLargestCapacity);
    first[0] = 0;
    first[1] = kMiddleAreaStep * (cap / (2 * kMiddleAreaStep));
    // On a disk whose end is no multiple of 8 the area would run past it
    // and stop short of the last range's records.
    first[2] = std::min(diskbuffer::lowerTo8(cap - kLastAreaLead), diskbuffer::lowerTo8(capacity) - kWipeAreaSectors);
}

namespace {

void printWipeUsage(std::ostream& out)
{
    out << "Usage: ixo wipeDisk <slot num>" << std::endl
        << "  If disk is in the pack it will be expunged before wipe" << std::endl;
}

bool inPack(UINT16 slot)
{
    IOTracker iot(IOTracker::READ);
    UINT16 ld = DIS::maxLogicalDisks;
    return DiskPackManager::GetInstance()->getLdNum(slot, ld, iot).ok();
}

// A member is expunged first, and the records are wiped once it has left.
bool expungeIfMember(UINT16 slot, std::ostream& out)
{
    if (!inPack(slot)) {
        return true;
    }
    if (DiskPackManager::GetInstance()->expungePhysicalDisk(slot, "ixo wipeDisk").failed()) {
        out << "wipeDisk: expunge on slot " << slot << " failed, aborting." << std::endl;
        printWipeUsage(out);
        return false;
    }
    for (int wait = 0; wait < kExpungeWaits; ++wait) {
        out << "wipeDisk: waiting for expunge to complete" << std::endl;
        vx::taskDelay(kExpungeWaitSeconds * vx::sysClkRateGet());
        if (!inPack(slot)) {
            return true;
        }
    }
    out << "wipeDisk: expunge on slot " << slot << " did not complete, aborting." << std::endl;
    return false;
}

bool wipeArea(UINT16 slot, UINT8* buffer, UINT32 area, UINT64 first, std::ostream& out)
{
    out << "wipeDisk: writing range " << area << " at LBA " << first << std::endl;
    for (UINT32 i = 0; i < kWipeWrites; ++i) {
        const StatusCode write =
            disks().WriteData(slot, buffer, first + UINT64{i} * kWipeWriteSectors, kWipeWriteSectors);
        if (write.failed()) {
            out << "wipeDisk: write failed " << write << ", aborting!" << std::endl;
            printWipeUsage(out);
            return false;
        }
    }
    return true;
}

} // namespace

int DiskPackManager::wipeDiskCommandHandler(int argc, char** argv, std::ostream& out)
{
    diskbuffer::Buffer<UINT8> buffer = diskbuffer::aligned<UINT8>(kWipeBufferBytes);
    if (!buffer) {
        out << "wipeDisk: can't malloc scratch buffer. Aborting!" << std::endl;
        return -1;
    }
    if (argc != 2) {
        printWipeUsage(out);
        return -1;
    }
    const auto slot = static_cast<UINT16>(strtoul(argv[1], nullptr, 10));
    if (slot >= kSlotCount) {
        out << "wipeDisk: this platform has 6 slots, " << slot << " is too high" << std::endl;
        printWipeUsage(out);
        return -1;
    }
    if (!expungeIfMember(slot, out)) {
        return -1;
    }
    memset(buffer.get(), kWipeFill, kWipeBufferBytes);
    UINT64 first[kWipeAreaCount];
    wipeAreas(disks().GetDriveCapacity(slot), first);
    for (UINT32 area = 0; area < kWipeAreaCount; ++area) {
        if (!wipeArea(slot, buffer.get(), area, first[area], out)) {
            return -1;
        }
    }
    out << (disks().Flush(slot).ok() ? "wipeDisk: cache flushed" : "wipeDisk: cache flushed FAILED!") << std::endl;
    out << "wipeDisk: done" << std::endl;
    return 0;
}

namespace {

void printFlagLine(std::ostream& os, UINT32 flags, UINT32 flag, const char* text)
{
    if ((flags & flag) != 0) {
        os << text;
    }
}

void printCopyFlags(std::ostream& os, UINT32 flags)
{
    const UINT32 badCopies = flags & DIS::DIS_BAD_COPY_MASK;
    if ((flags & DIS::DIS_NEEDS_REPAIR) != 0) {
        os << "    => DIS_NEEDS_REPAIR";
        printFlagLine(os, flags, DIS::DIS0_BAD, ": DIS0_BAD");
        printFlagLine(os, flags, DIS::DIS1_BAD, ": DIS1_BAD");
        printFlagLine(os, flags, DIS::DIS2_BAD, ": DIS2_BAD");
        os << std::endl;
    } else if (badCopies != 0) {
        os << "    ** DIS BAD bits [0x" << badCopies << "] out of sync with repair flag" << std::endl;
    }
    if ((flags & DIS::DIS_RANGE_BAD_MASK) != 0) {
        os << "    => DIS_RANGE_BAD_MASK:";
        printFlagLine(os, flags, DIS::DIS_RANGE0_BAD, ": DIS_RANGE0_BAD");
        printFlagLine(os, flags, DIS::DIS_RANGE1_BAD, ": DIS_RANGE1_BAD");
        printFlagLine(os, flags, DIS::DIS_RANGE2_BAD, ": DIS_RANGE2_BAD");
        os << std::endl;
    }
}

void printDiskFlags(std::ostream& os, const DIS::LogicalDiskContainer& container)
{
    const UINT32 flags = container.flags;
    printCopyFlags(os, flags);
    printFlagLine(os, flags, DIS::DIS_EXPUNGED, "    => DIS_EXPUNGED\n");
    printFlagLine(os, flags, DIS::DIS_FAST_DISK, "    => DIS_FAST_DISK\n");
    printFlagLine(os, flags, DIS::DIS_HARD_CACHE, "    => DIS_HARD_CACHE\n");
    printFlagLine(os, flags, DIS::DIS_SOFT_CACHE, "    => DIS_SOFT_CACHE\n");
    if (container.delayedExpunge != 0) {
        os << "     DELAYED EXPUNGE FLAG" << std::endl;
    }
}

// The three ranges' values of one kind, "/0x" between them.
template <typename Value>
void printRanges(std::ostream& os, const char* label, Value value)
{
    os << label << "0x" << value(0);
    for (UINT32 range = 1; range < DIS::kDisRangeCount; ++range) {
        os << "/0x" << value(range);
    }
    os << std::endl;
}

} // namespace

std::ostream& operator<<(std::ostream& os, const DIS::LogicalDiskContainer& container)
{
    FormatSaver saved(os);
    os << std::dec << std::setw(0) << std::setfill(' ');
    os << "Logical Disk #" << container.ldNum << ", slot #" << container.slot << std::endl
       << std::string(26, '-') << std::endl
       << std::endl
       << std::hex << "checksum       : 0x" << container.checksum << std::endl
       << "sig1           : 0x" << container.sig1 << std::endl
       << "LD BM          : 0x" << container.logicalDiskBm << std::endl
       << std::dec << "DIS iteration  : " << container.iteration << std::endl
       << std::hex << "RM LBA [0]     : 0x" << container.rmLba[0] << std::endl
       << "RM LBA [1]     : 0x" << container.rmLba[1] << std::endl
       << "flags          : 0x" << container.flags << std::endl;
    printDiskFlags(os, container);
    os << std::endl;
    printRanges(os, "DIS LBAs       : ", [&](UINT32 r) { return container.disLba[r]; });
    printRanges(os, "DIS LBA start  : ", [&](UINT32 r) { return container.disLbaEnd[r] - DIS::kDisRangeSectors; });
    printRanges(os, "DIS LBA end    : ", [&](UINT32 r) { return container.disLbaEnd[r]; });
    os << std::endl << "Ext sig3       : 0x" << container.sig3 << std::endl;
    os << std::dec << "Ext version    : " << container.extVersion;
    if (container.extVersion != 1) {
        os << " => UNKNOWN VERSION" << std::endl;
    } else {
        os << std::endl << "Expunge reason : " << boundedText(container.expungeReason) << std::endl;
    }
    os << std::hex << "Ext checksum   : 0x" << container.extChecksum << std::endl << std::endl << std::endl;
    return os;
}

std::ostream& operator<<(std::ostream& os, const DIS& dis)
{
    {
        FormatSaver saved(os);
        const UINT32 layout = dis.layout;
        os << std::hex << "checksum       : 0x" << dis.checksum << std::endl
           << "length         : 0x" << dis.length << std::endl
           << "sig0           : 0x" << dis.sig0 << std::endl
           << std::dec << "version        : " << dis.version << std::endl
           << "layout         : " << (layout >> 16) << "/" << (layout & 0xFFFF) << std::endl
           << "PackID         : " << dis.packId << std::endl
           << std::hex << "generation     : 0x" << dis.generation << std::endl
           << "logicalDisks   : 0x" << dis.logicalDiskBm() << std::endl
           << "critcalDisks   : 0x" << dis.criticalDiskBm << std::endl
           << "name           : " << boundedText(dis.name) << std::endl
           << std::dec << "ZIS LD/RN      : ";
        for (UINT32 i = 0; i < DIS::kZisLocationCount; ++i) {
            os << dis.zisLocation(i).ld << "/" << dis.zisLocation(i).rn << " ";
        }
        os << std::endl << std::hex << "flags          : 0x" << dis.flags << std::endl;
        printFlagLine(os, dis.flags, DIS::DIS_NEEDS_REPAIR, "\t=> DIS_NEEDS_REPAIR\n");
        printFlagLine(os, dis.flags, DIS::DIS_UNDER_REPAIR, "\t=> DIS_UNDER_REPAIR\n");
        printFlagLine(os, dis.flags, DIS::DIS_UPDATE_GLOBAL, "\t=> DIS_UPDATE_GLOBAL\n");
        os << std::endl << std::endl;
    }
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if (const DIS::LogicalDiskContainer* container = dis.container(ld)) {
            os << *container;
        }
    }
    return os << std::endl;
}

namespace {

ConsoleCommand disDumpCommand("disDump", "Dump sectors interpreted as DIS records",
                              DiskPackManager::disDumpCommandHandler, "", false);
ConsoleCommand wipeDiskCommand("wipeDisk", "Clear DIS records to make disk look new",
                               DiskPackManager::wipeDiskCommandHandler, "", false);

} // namespace
