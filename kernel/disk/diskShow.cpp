/*
 * Builds the console reports about the disk slots and prints decoded dumps of driver tables, SCSI
 * log pages and Disk2 requests. It has two output paths. The showDisk and showSmart families fill
 * a caller's buffer through a TextOut and return the length used, with small add helpers each
 * appending one section in the order they are called. The remaining commands print directly with
 * OxaPrintf. Reports on a drive first ask diskCheckDrivePresent and then take the drive's
 * information structure, treating a null structure like an empty slot. The log sense commands
 * share one argument check, which must pass before a drive is queried or a buffer filled.
 */
#include "kernel/disk/diskShow.h"

#include <cstdio>
#include <cstring>

#include "kernel/base/memoryDump.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/base/textOut.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskModel.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/diskScsiCommands.h"

using namespace zelko::abi;

namespace {

// The page code field of LOG SENSE is six bits wide, so valid pages run from 0 to 0x3F. The
// argument check and both loops over all pages use this bound.
constexpr UINT32 kLogSensePageCount = 64;
// Service action of PERSISTENT RESERVE IN that reports capabilities. Its answer has the fixed
// eight-byte layout that showScsiGetReservationInCapabilities decodes.
constexpr UINT8 kResInReportCapabilities = 2;
constexpr UINT32 kResInCapabilitiesBytes = 8;

const char* enabledText(int on) { return on != 0 ? "enabled" : "disabled"; }
// The spaces around the word are part of the text, because the formats using it have none of their
// own: "is%ssupported" becomes "is supported" or "is not supported".
const char* isText(bool on) { return on ? " " : " not "; }
// Tests one mask bit of a reply byte. With a byte of 0x11, the masks 0x10 and 0x01 give "Set" and
// 0x08 gives "Clear".
const char* setText(UINT8 byte, UINT8 bit) { return (byte & bit) != 0 ? "Set" : "Clear"; }
const char* statusName(DiskInterfaceReturnCode code) { return getDiskReturnStatusAsString(UINT32(code)); }

// A capacity as the console shows it: whole and hundredths of the largest
// unit it exceeds.
struct CapacityText {
    unsigned whole;
    // Ranges from 0 to 99. It must be printed with %02u, or 5 hundredths would read as 5 tenths.
    unsigned hundredths;
    const char* unit;
};

CapacityText capacityText(const DiskDriveConfiguration& config)
{
    const UINT64 bytes = config.capacity * config.sectorSize;
    struct Unit {
        UINT64 size;
        const char* name;
    };
    // Must stay sorted from largest to smallest, since the loop returns at the first unit the size
    // exceeds. With kiloBytes first, nearly all drives would be shown in kiloBytes.
    static constexpr Unit kUnits[] = {
        {1ULL << 40, "TeraBytes"}, {1ULL << 30, "GigaBytes"}, {1ULL << 20, "MegaBytes"}, {1024, "kiloBytes"}};
    for (const Unit& unit : kUnits) {
        // The comparison is strict, so a size exactly equal to a unit falls to the next smaller
        // one: 1 << 30 bytes print as 1024.00 MegaBytes.
        if (bytes > unit.size) {
            const UINT64 scaled = bytes * 100 / unit.size;
            return {unsigned(scaled / 100), unsigned(scaled % 100), unit.name};
        }
    }
    // Reached with at most 1024 bytes, so the narrowing cast loses nothing. A capacity of zero
    // also ends here and prints as 0.00 Bytes.
    return {unsigned(bytes), 0, "Bytes"};
}

// Takes the whole information structure, not just its configuration, because the heading also
// prints the structure's address. The insertion warning does not end the section; the identity
// strings and capacity follow it regardless.
void addIdentity(TextOut& out, UINT32 slot, const DiskDriveInformationStructure* info)
{
    const DiskDriveConfiguration& config = info->driveConfig;
    out.add("Disk Identity for slot %d: (0x%08lX)\n", int(slot), diskPrintAddress(info));
    if ((config.attribCapable & DISK_ATTRIB_CAPABLE_INSERT_ISSUE) != 0) {
        out.add("\tDisk has not configured properly. Re-seat drive? (attr=0x%08x)\n", unsigned(config.attribCapable));
    }
    out.add("\tVendorID = '%s'\n", config.identify.vendorId);
    out.add("\tProductID = '%s'\n", config.identify.productId);
    out.add("\tDrive Type = '%s'\n", config.identify.driveType);
    out.add("\tFirmware Rev = '%s'\n", config.identify.fwRevision);
    out.add("\tSerial Number = '%s'\n", config.identify.serialNumber);
    const CapacityText capacity = capacityText(config);
    out.add("\tCapacity = %u.%02u %s (lba = %lld)\n", capacity.whole, capacity.hundredths, capacity.unit,
            static_cast<long long>(config.capacity));
    out.add("\tLBA size = %u\n", unsigned(config.sectorSize));
}

void addCacheAndMedia(TextOut& out, const DiskDriveConfiguration& config)
{
    out.add("\tRead cache is %s\n", enabledText(config.cacheStatus.readCacheEnabled));
    out.add("\tRead ahead is %s\n", enabledText(config.cacheStatus.readAheadEnabled));
    out.add("\tWrite cache is %s\n", enabledText(config.cacheStatus.writeCacheEnabled));
    out.add("\tWrite cache FLUSH is %s\n",
            (config.attribCapable & DISK_ATTRIB_CAPABLE_WORKING_FLUSH) != 0 ? "functional" : "shagged");
    // Two values of rpm are codes and not speeds: 0 means not reported and 1 means non-rotating.
    // They must be tested before the number is printed as RPM. drvs uses the same code 1 for its
    // SSD label.
    if (config.rpm == 0) {
        out.add("\tRotation Speed is unknown\n");
    } else if (config.rpm == 1) {
        out.add("\tNon-rotating Media\n");
    } else {
        out.add("\tRotation Speed = %u RPM\n", unsigned(config.rpm));
    }
}

// A reading passes three gates: the query must succeed, the value must be marked valid, and it
// must not be negative. The sign test has to come before the cast to unsigned, which would turn -1
// into 4294967295.
void addTemperature(TextOut& out, UINT32 slot, int trace)
{
    DiskAttributeValue temperature{};
    if (diskGetDriveTempBySlot(slot, &temperature, trace, 1) != DISK_OK) {
        out.add("\tDrive temperature is not available\n");
    } else if (temperature.valid == 0) {
        out.add("\tDrive temperature is invalid\n");
    } else if (temperature.value < 0) {
        out.add("\tDrive temperature is below 0 'C\n");
    } else {
        out.add("\tDrive temperature is %u 'C\n", unsigned(temperature.value));
    }
}

// The rate flags are tested from slowest to fastest and the first one set wins, so with several
// set the lowest rate is shown. The raw flags word follows for checking.
void addLink(TextOut& out, DiskFlags flags)
{
    if ((flags & DISK_FLAG_LINK_RATE_1_5G) != 0) {
        out.add("\tConnected at 1.5Gb/s\n");
    } else if ((flags & DISK_FLAG_LINK_RATE_3_0G) != 0) {
        out.add("\tConnected at 3.0Gb/s\n");
    } else if ((flags & DISK_FLAG_LINK_RATE_6_0G) != 0) {
        out.add("\tConnected at 6.0Gb/s\n");
    } else {
        out.add("\tUnknown Link Rate\n");
    }
    out.add("\tDiskFlags = 0x%08x\n", unsigned(flags));
}

// Expects a drive already known to support TRIM, as addFreeSupport ensures. Zeroes after a trim
// are claimed only when both the deterministic and the to-zero bit are set; the to-zero bit alone
// falls through to the last case. A maximum payload of 0 prints no line.
void addAtaTrim(TextOut& out, const DiskDriveConfiguration& config)
{
    const DiskCapabilities capable = config.capable;
    if ((capable & DISK_CAPABLE_ATA_TRIM_DETERMINISTIC) != 0 && (capable & DISK_CAPABLE_ATA_TRIM_TO_ZERO) != 0) {
        out.add("\tATA TRIM supported with read zero after trim\n");
    } else if ((capable & DISK_CAPABLE_ATA_TRIM_DETERMINISTIC) != 0) {
        out.add("\tATA TRIM supported with read after trim\n");
    } else {
        out.add("\tATA TRIM supported without read after trim\n");
    }
    if (config.maxTrimLbas != 0) {
        out.add("\tATA TRIM maximum payload in LBAs is %u\n", unsigned(config.maxTrimLbas));
    }
}

// Lists the free commands the drive offers as one phrase. The caller has checked that at least one
// of the three bits is set, so the phrase is not empty.
void addUnmapMethods(TextOut& out, DiskCapabilities capable)
{
    // Holds one entry for each capability test below. A further method needs a larger array here
    // and a new look at the size of via.
    const char* methods[3];
    int count = 0;
    if ((capable & DISK_CAPABLE_HAS_SCSI_UNMAP) != 0) {
        methods[count++] = "UNMAP Command";
    }
    if ((capable & DISK_CAPABLE_HAS_SCSI_WRSM_10) != 0) {
        methods[count++] = "WRITE SAME 10 Command";
    }
    if ((capable & DISK_CAPABLE_HAS_SCSI_WRSM_16) != 0) {
        methods[count++] = "WRITE SAME 16 Command";
    }
    // The longest phrase, with all three methods, is 62 characters plus the terminator, so it
    // fits.
    char via[96] = "";
    TextOut text(via, sizeof via);
    for (int i = 0; i < count; ++i) {
        // The last joint is " and ", earlier ones are commas. Two methods give "A and B", three
        // give "A, B and C", and a single one has no joint because the test for i == 0 comes
        // first.
        const char* joint = i == 0 ? "" : (i == count - 1 ? " and " : ", ");
        text.add("%s%s", joint, methods[i]);
    }
    out.add("\tSCSI UNMAP supported via %s\n", via);
}

// Some limits carry special values that must not be printed as numbers: 0xFFFFFFFF in the two
// maximum fields means unlimited, and 0 in the optimal size means not defined. An alignment of 0
// prints nothing.
void addScsiUnmap(TextOut& out, const DiskDriveConfiguration& config)
{
    if ((config.capable & DISK_CAPABLE_SCSI_UNMAP_TO_ZERO) != 0) {
        out.add("\tSCSI UNMAP supported with read zero after unmap\n");
    } else {
        out.add("\tSCSI UNMAP supported without read after trim\n");
    }
    addUnmapMethods(out, config.capable);
    if (config.maxFreeSizeInLBA == 0xFFFFFFFF) {
        out.add("\tSCSI UNMAP maximum LBA range is unlimited\n");
    } else {
        out.add("\tSCSI UNMAP maximum LBA range is %u\n", unsigned(config.maxFreeSizeInLBA));
    }
    if (config.optimalFreeSizeInLBA == 0) {
        out.add("\tSCSI UNMAP optimal LBA range is not defined\n");
    } else {
        out.add("\tSCSI UNMAP optimal LBA granularity is %u\n", unsigned(config.optimalFreeSizeInLBA));
    }
    if (config.maxFreeSizeInDescriptors == 0xFFFFFFFF) {
        out.add("\tSCSI UNMAP maximum descriptor count is unlimited\n");
    } else {
        out.add("\tSCSI UNMAP maximum descriptor count is %u\n", unsigned(config.maxFreeSizeInDescriptors));
    }
    if (config.freeAlignmentInLba != 0) {
        out.add("\tSCSI UNMAP has alignment of %u\n", unsigned(config.freeAlignmentInLba));
    }
}

// TRIM and UNMAP are judged independently, so a drive with both gets both sections. The fallback
// line appears only when neither is present.
void addFreeSupport(TextOut& out, const DiskDriveConfiguration& config)
{
    constexpr DiskCapabilities kScsiFree =
        DISK_CAPABLE_HAS_SCSI_UNMAP | DISK_CAPABLE_HAS_SCSI_WRSM_10 | DISK_CAPABLE_HAS_SCSI_WRSM_16;
    const bool trim = (config.capable & DISK_CAPABLE_HAS_ATA_TRIM) != 0;
    const bool unmap = (config.capable & kScsiFree) != 0;
    if (trim) {
        addAtaTrim(out, config);
    }
    if (unmap) {
        addScsiUnmap(out, config);
    }
    if (!trim && !unmap) {
        out.add("\tATA TRIM/SCSI UNMAP not supported\n");
    }
}

void addLogsAndMonitoring(TextOut& out, const DiskDriveConfiguration& config)
{
    const DiskCapabilities capable = config.capable;
    out.add("\t%s is%ssupported\n", "ATA SMART", isText((capable & DISK_CAPABLE_ATA_SMART) != 0));
    out.add("\t%s are%ssupported\n", "ATA SMART Logs", isText((capable & DISK_CAPABLE_ATA_SMART_LOGS) != 0));
    out.add("\t%s are%ssupported%s\n", "ATA General Purpose Logs", isText((capable & DISK_CAPABLE_ATA_GPL) != 0),
            (capable & DISK_CAPABLE_ATA_GPL_DMA) != 0 ? " with DMA" : "");
    // Prints the mask constants themselves as a legend. The ATA and SCSI words on the next two
    // lines are the per-drive values to read against it.
    out.add("\tMonitoring Support: CapFlags=0x%02x SSDlbas=0x%02x SSDlife=0x%02x Temp=0x%02x\n",
            unsigned(ZELKO_MONITOR_FLAG_CAPABILITES_FLAGS), unsigned(ZELKO_MONITOR_FLAG_SSD_LBAS_WRITTEN),
            unsigned(ZELKO_MONITOR_FLAG_SSD_LIFE_REMAINING), unsigned(ZELKO_MONITOR_FLAG_TEMPERATURE));
    out.add("\t\tATA Smart:  0x%08X\n", unsigned(config.ataSmart));
    out.add("\t\tSCSI Sense: 0x%08X\n", unsigned(config.scsiSense));
}

// Life and LBAs written each have three outcomes that are kept apart: the query failed ("not
// available"), it succeeded without a valid value ("unknown"), or there is a number to show.
void addInsertionAndLife(TextOut& out, UINT32 slot, const DiskDriveConfiguration& config, int trace)
{
    out.add("\n\tLast insertion seqno: 0x%04X\n", unsigned(diskGetInsertionSequenceNumber(slot)));
    out.add("\tLast insertion response: 0x%04X\n\n", unsigned(diskGetInsertionResponseNumber(slot)));
    out.add("\tDrive is%semulated 4k\n", isText(config.emulated4k == 1));
    DiskAttributeValue life{};
    if (diskGetDriveLifeBySlot(slot, &life, trace, 0) != DISK_OK) {
        out.add("\tDrive Lifetime is not available\n");
    } else if (life.valid != 0) {
        out.add("\tDrive remaining life is %u %%\n", unsigned(life.value));
    } else {
        out.add("\tDrive Lifetime is unknown\n");
    }
    DiskAttributeValue written{};
    if (diskGetLBAsWrittenBySlot(slot, &written, trace, 0) != DISK_OK) {
        out.add("\tTotal LBAs Written is not available\n");
    } else if (written.valid != 0) {
        // Widened once so the same count can be printed in decimal, as two 32-bit hex halves, and
        // as GiB. The GiB division rounds down, so a count of 3,000,000 shows 1 GiB.
        const auto count = static_cast<unsigned long long>(written.value);
        out.add("\tTotal LBAs Written:  %llu (0x%08X%08X) = %llu GiB\n", count, unsigned(count >> 32),
                unsigned(count & 0xFFFFFFFF), count * 512 / (1ULL << 30));
    } else {
        out.add("\tTotal LBAs Written: Unknown\n");
    }
}

void addPowerAndTransfer(TextOut& out, const DiskDriveConfiguration& config)
{
    const DiskCapabilities capable = config.capable;
    const bool idle = (capable & DISK_CAPABLE_IDLE_MODE) != 0;
    const bool standby = (capable & DISK_CAPABLE_STANDBY_MODE) != 0;
    if (idle) {
        out.add("\tIDLE Mode is supported\n");
    }
    if (standby) {
        out.add("\tSTANDBY Mode is supported\n");
    }
    if (!idle && !standby) {
        out.add("\tIDLE and STANDBY modes are not supported\n");
    }
    // The 64K limit is tested before 48-bit support, so a drive with both bits shows the limit and
    // not the 48-bit line.
    if ((capable & DISK_CAPABLE_ATA_64KIO) != 0) {
        out.add("\tTransfer size limited to 128 Sectors\n");
    } else if ((capable & DISK_CAPABLE_ATA_48_BIT) != 0) {
        out.add("\tSupports 48-Bit DMA Transfers\n");
    } else {
        out.add("\tSupports 28-Bit DMA Transfers\n");
    }
}

// Common body of showDisk and showDiskT. The value of trace reaches just the helpers that query
// the drive for temperature, life and LBAs written; the other sections format data already in the
// information structure or slot state. Returns the characters used, and residue may be null when
// the caller does not need the room left.
int showDiskReport(UINT32 slot, char* buffer, int size, int* residue, int trace)
{
    TextOut out(buffer, size);
    // The information structure is requested only for a slot that reports a drive. An absent drive
    // and a missing structure both end as null and share the "No Disk" message.
    const DiskDriveInformationStructure* info = diskCheckDrivePresent(slot) ? diskGetDriveInfo(slot, 0) : nullptr;
    if (info == nullptr) {
        out.add("No Disk in slot %d:\n", int(slot));
    } else {
        const DiskDriveConfiguration& config = info->driveConfig;
        // Read once, so the link section and the Flags line near the end describe the same
        // snapshot.
        const DiskFlags flags = diskGetDiskFlags(slot);
        addIdentity(out, slot, info);
        addCacheAndMedia(out, config);
        addTemperature(out, slot, trace);
        addLink(out, flags);
        addFreeSupport(out, config);
        addLogsAndMonitoring(out, config);
        addInsertionAndLife(out, slot, config, trace);
        addPowerAndTransfer(out, config);
        out.add("\tFlags 0x%08X (%s)\n", unsigned(flags), getDiskFlagsAsString(flags));
        out.add("\tAttrib Capable Flags 0x%08X (%s)\n", unsigned(config.attribCapable),
                getDiskAttribAsString(config.attribCapable));
        out.add("\n");
    }
    if (residue != nullptr) {
        *residue = size - out.used();
    }
    return out.used();
}

// Prints one attribute row: the normalised values, the six raw bytes as stored, and the same bytes
// joined into one 48-bit number.
void addSmartEntry(TextOut& out, const DiskSmartAttributeEntry& entry)
{
    out.add("0x%02X %-32s : Flags = 0x%04X, Value = %3d, Worst = %3d Reserve = %3d (", unsigned(entry.id),
            getSmartAttribAsString(entry.id), unsigned(entry.flags), int(entry.normalised), int(entry.worst),
            int(entry.reserved));
    // The raw bytes are little-endian, with raw[0] lowest. Bytes 10 27 00 00 00 00 (hex) give
    // 0x2710, printed as 0x000000002710. The cast to UINT64 must come before the shift, since the
    // last byte moves by 40 bits, too far for an int.
    UINT64 raw = 0;
    for (int i = 0; i < 6; ++i) {
        out.add(" 0x%02X ", unsigned(entry.raw[i]));
        raw |= UINT64(entry.raw[i]) << (8 * i);
    }
    out.add("= 0x%04X%08X) ", unsigned(raw >> 32), unsigned(raw & 0xFFFFFFFF));
    // The field named reserved acts as the threshold here. "C!" marks a current value below it and
    // "W!" a worst value below it, so an attribute that has recovered shows "W!" alone. A value
    // equal to the threshold gets no mark.
    if (entry.normalised < entry.reserved) {
        out.add("C!");
    }
    if (entry.worst < entry.reserved) {
        out.add("W!");
    }
    out.add("\n");
}

// Common body of showSmart and showSmartT. It decodes the SMART bytes held in the information
// structure, and a drive without the SMART capability gets a message instead of a table. The
// closing blank line is added in all three outcomes.
int showSmartReport(UINT32 slot, char* buffer, int size, int* residue)
{
    TextOut out(buffer, size);
    const DiskDriveInformationStructure* info = diskCheckDrivePresent(slot) ? diskGetDriveInfo(slot, 0) : nullptr;
    if (info == nullptr) {
        out.add("No Disk in slot %d:\n", int(slot));
    } else if ((info->driveConfig.capable & DISK_CAPABLE_ATA_SMART) == 0) {
        out.add("Disk in slot %d does not support SMART\n", int(slot));
    } else {
        out.add("SMART Information for slot %d: (0x%08lX)\n", int(slot), diskPrintAddress(&info->smart));
        for (UINT32 i = 0; i < kSmartAttributeEntries; ++i) {
            DiskSmartAttributeEntry entry;
            // Copying the entry out avoids any alignment demand on the table's position. The size
            // of DiskSmartAttributeEntry is also the stride through the table, so padding added to
            // that type would shift all entries after the first.
            memcpy(&entry, info->smart.data + kSmartAttributeTableOffset + i * sizeof entry, sizeof entry);
            // An id of 0 marks an unused entry. The scan goes on past it, because used entries may
            // follow a gap.
            if (entry.id != 0) {
                addSmartEntry(out, entry);
            }
        }
    }
    out.add("\n");
    if (residue != nullptr) {
        *residue = size - out.used();
    }
    return out.used();
}

// One log page read; the page control is 0, or 1 when the drive refuses 0.
DiskInterfaceReturnCode readLogPage(UINT32 slot, UINT8 page, UINT32 pageLen, UINT8* buffer, int trace)
{
    DiskInterfaceReturnCode code = diskScsiLogSenseBySlot(slot, page, 0, 0, pageLen, buffer, trace);
    // Only a complaint about the parameters leads to the second try. Other errors are returned at
    // once, as a different page control would not help them.
    if (code == DISK_ERROR_COMMAND_BAD_PARAMS) {
        code = diskScsiLogSenseBySlot(slot, page, 0, 1, pageLen, buffer, trace);
    }
    return code;
}

// Prints the reason and returns false at the first failed check. The slot range is tested before
// the slot is used to look for a drive, and the pageLen limit keeps reads within the callers'
// buffers of kDiskLogSensePageMax bytes. A pageLen of 0 passes, so showLogSense handles it
// beforehand.
bool logSenseArgumentsValid(UINT32 slot, UINT32 page, UINT32 pageLen)
{
    if (slot >= diskSlotTotalCount) {
        OxaPrintf("showLogSense: Disk slot out of range.  Valid range 0 - %u.\n", unsigned(diskSlotTotalCount - 1));
        return false;
    }
    if (page >= kLogSensePageCount) {
        OxaPrintf("showLogSense: page 0x%x out of range.  Valid range 0 - 0x%x.\n", unsigned(page),
                  unsigned(kLogSensePageCount - 1));
        return false;
    }
    if (pageLen > kDiskLogSensePageMax) {
        OxaPrintf("showLogSense: pageLen %u too long.  Valid range 1 - %u.\n", unsigned(pageLen),
                  unsigned(kDiskLogSensePageMax));
        return false;
    }
    if (!diskCheckDrivePresent(slot)) {
        OxaPrintf("showLogSense: No Disk in Slot %u\n\n", unsigned(slot));
        return false;
    }
    return true;
}

// The page read with one page control into a buffer of 0x55 bytes; true on
// success.
bool readLogPageWithControl(UINT32 slot, UINT32 page, UINT8 control, UINT8* buffer, int trace)
{
    // Both buffers of a comparison start with the same pattern, so bytes the drive leaves
    // unwritten are equal. Without it, leftover stack contents or an earlier page could make
    // matching pages differ.
    memset(buffer, 0x55, kDiskLogSensePageMax);
    OxaPrintf("page=0x%02x(%3d) pc=%d--> ", unsigned(page), int(page), int(control));
    const DiskInterfaceReturnCode code =
        diskScsiLogSenseBySlot(slot, UINT8(page), 0, control, kDiskLogSensePageMax, buffer, trace);
    // Both format strings take the same arguments in the same order, so a change to one must be
    // made in the other.
    OxaPrintf(code == DISK_OK ? "diskScsiLogSenseBySlot() OK,   page=0x%x(%d) in slot %d, error=%s(%d)\n"
                              : "diskScsiLogSenseBySlot() FAIL, page=0x%x(%d) in slot %d, error=%s(%d)\n",
              unsigned(page), int(page), int(slot), statusName(code), int(code));
    return code == DISK_OK;
}

// The last two arguments are lines and bytes per line, so this shows 32 * 16 = 512 bytes.
void dumpPage(const char* title, const UINT8* buffer) { dumpMemoryBytesEx(title, buffer, 32, 16); }

// Prints the part common to all Disk2 requests and ends with the "Payload:" heading.
// dumpDisk2Request then adds the fields specific to the command, if it knows them.
void dumpDisk2Header(const Disk2RequestHeader* request)
{
    OxaPrintf("Dumping Disk2 Request Packet at 0x%08lX:\n", diskPrintAddress(request));
    OxaPrintf("\tHeader:\n");
    OxaPrintf("\t\tCommand = %s(0x%04X)\n", getDiskCommandAsString(request->command.base),
              unsigned(request->command.base));
    OxaPrintf("\t\tCommand Flags = 0x%04X(%s)\n", unsigned(request->command.flags),
              getDiskCommandFlagsAsString(request->command.flags));
    OxaPrintf("\t\tStatus = %s(0x%04X)\n", getDiskReturnStatusAsString(request->status.base),
              unsigned(request->status.base));
    OxaPrintf("\t\tStatus Flags = 0x%04X(%s)\n", unsigned(request->status.flags),
              getDiskStatusFlagsAsString(request->status.flags));
    OxaPrintf("\t\tCommand Tag = 0x%08X\n", unsigned(request->tag));
    OxaPrintf("\t\tTimeout = %lu seconds\n\n", static_cast<unsigned long>(request->timeoutInSecs));
    OxaPrintf("\tPayload:\n");
}

void dumpInterfaceCapabilities(const Disk2InterfaceCapabilitiesRequest* request)
{
    const UINT64 bitmap = request->capabilitiesBitmap;
    OxaPrintf("\t\tRequestSize: %u\n", unsigned(request->requestSize));
    OxaPrintf("\t\tNumber of Slots: %u\n", unsigned(request->slotCount));
    OxaPrintf("\t\tNumber of adapters: %u\n", unsigned(request->adapterCount));
    OxaPrintf("\t\tCapabilities bitmap: 0x%08X%08X\n", unsigned(bitmap >> 32), unsigned(bitmap & 0xFFFFFFFF));
    OxaPrintf("\t\tMax SGL length: %u\n", unsigned(request->maxSGLLength));
    OxaPrintf("\t\tDefault timeout in seconds: %u\n", unsigned(request->defaultTimeout));
}

// Passing a null pointer to %s is undefined, so a string the request does not carry prints as ''.
const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

void dumpDriveCapabilities(const Disk2DiskCapabilitesRequest* request)
{
    const UINT64 size = request->size;
    OxaPrintf("\t\tRequestSize: %u\n", unsigned(request->requestSize));
    OxaPrintf("\t\tBufferSize: %u\n", unsigned(request->bufferSize));
    OxaPrintf("\t\tBuffer address: 0x%08lX\n", diskPrintAddress(request->bufferPtr));
    OxaPrintf("\t\tSlot Number: %u\n", unsigned(request->slot));
    OxaPrintf("\t\tDisk Size: 0x%08X%08X LBAs\n", unsigned(size >> 32), unsigned(size & 0xFFFFFFFF));
    OxaPrintf("\t\tVendorID: '%s'\n", textOrEmpty(request->vendorId));
    OxaPrintf("\t\tProductId: '%s'\n", textOrEmpty(request->productId));
    OxaPrintf("\t\tDrive Type: '%s'\n", textOrEmpty(request->driveType));
    OxaPrintf("\t\tFirmware Revision: '%s'\n", textOrEmpty(request->fwRevision));
    OxaPrintf("\t\tSerialNumber: '%s'\n", textOrEmpty(request->serialNumber));
    OxaPrintf("\t\tWorld-Wide-Name: '%s'\n", textOrEmpty(request->wwName));
    if (request->rotationalSpeed == 0) {
        OxaPrintf("\t\tRotational Speed: Unknown\n");
    } else if (request->rotationalSpeed == 1) {
        OxaPrintf("\t\tRotational Speed: Non-rotating media\n");
    } else {
        OxaPrintf("\t\tRotational Speed: %u\n", unsigned(request->rotationalSpeed));
    }
}

// Bit id of supportedAttributes announces attributes[id]; a mask of 0x5 prints entries 0 and 2. An
// announced attribute can still be marked invalid, and then its value is not printed. The 32-bit
// mask allows at most 32 attributes.
void dumpDriveStatus(const Disk2DriveStatusRequest* request)
{
    OxaPrintf("\t\tSlot Number: %u\n", unsigned(request->slot));
    OxaPrintf("\t\tValid Attributes: 0x%08X\n", unsigned(request->supportedAttributes));
    for (UINT32 id = 0; id < kDisk2AttributeCount; ++id) {
        if ((request->supportedAttributes & (1U << id)) == 0) {
            continue;
        }
        const Disk2Attribute& attribute = request->attributes[id];
        if (attribute.valid != 0) {
            OxaPrintf("\t\t%s is %s, value is %u\n", getZelkoAttributeNameAsString(id), "valid",
                      unsigned(attribute.value));
        } else {
            // The line break comes from the "invalid\n" argument, as this format has none of its
            // own.
            OxaPrintf("\t\t%s is %s", getZelkoAttributeNameAsString(id), "invalid\n");
        }
    }
}

} // namespace

int showDisk(UINT32 slot, char* buffer, int size, int* residue)
{
    return showDiskReport(slot, buffer, size, residue, 0);
}

// The same report as showDisk, with tracing on for the drive queries it makes.
int showDiskT(UINT32 slot, char* buffer, int size, int* residue)
{
    return showDiskReport(slot, buffer, size, residue, 1);
}

int showSmart(UINT32 slot, char* buffer, int size, int* residue)
{
    return showSmartReport(slot, buffer, size, residue);
}

int showSmartT(UINT32 slot, char* buffer, int size, int* residue)
{
    return showSmartReport(slot, buffer, size, residue);
}

// Explains the columns of the showSmart report and needs no drive. Its remark that Reserved is a
// threshold is the key to the "C!" and "W!" marks.
int showSmartNote(char* buffer, int size)
{
    TextOut out(buffer, size);
    out.add("Notes on intepreting SMART data\n\n");
    out.add("SMART Attributes are not standardized, but many follow one of a few identified patterns\n\n");
    out.add("Pattern 1: Value & Worst report normalized value, where 0 = worst and 100 = best. Reserved is a "
            "threshold value for when things are bad. The data field is a 48-bit raw data field\n");
    out.add("Pattern 2: Similar to pattern 1, but value & worst are normalized so that 0 = best and 100 = worst. "
            "For example, temperatures\n");
    out.add("Pattern 3: Similar to pattern 1, but the raw data is broken into sub fields\n\n");
    out.add("There are various other sub patterns - normalized values may be over different ranges for example\n\n");
    out.add("Significant care must be taken interpreting SMART values, and should only be done in conjunction with "
            "engineering\n\n");
    out.add("How particular fields of particular drives decode is best found in the source code of the smartmontools "
            "package\n\n");
    return out.used();
}

// Chooses the command by drive type: SAS drives get a SCSI inquiry, SATA and STP drives an ATA
// identify. If the SAS flag is set along with another, SAS wins. A slot with none of the three
// flags is refused before a command is sent.
void dumpInqData(UINT32 slot)
{
    const DiskFlags flags = diskGetDiskFlags(slot);
    if ((flags & (DISK_FLAG_DRIVE_SATA_DRIVE | DISK_FLAG_DRIVE_SAS_DRIVE | DISK_FLAG_DRIVE_STP_DRIVE)) == 0) {
        OxaPrintf("Unknown disk type in slot %u.  Cannot complete request.\n", unsigned(slot));
        return;
    }
    // Sized for the ATA identify data but used for both commands, so kScsiInquiryBytes must not
    // grow beyond kAtaIdentifyBytes.
    UINT8 data[kAtaIdentifyBytes] = {};
    const bool sas = (flags & DISK_FLAG_DRIVE_SAS_DRIVE) != 0;
    const DiskInterfaceReturnCode code =
        sas ? diskScsiInquiryBySlot(slot, kScsiInquiryStandardData, kScsiInquiryBytes, data, 0)
            : diskSATAInquiryBySlot(slot, data, 0);
    if (code != DISK_OK) {
        OxaPrintf("Error while issuing inquiry to slot %u\n", unsigned(slot));
        return;
    }
    if (sas) {
        OxaPrintf("\nSCSI Inquiry for slot %u:\n", unsigned(slot));
        dumpMemoryBytesEx(nullptr, data, int(kScsiInquiryBytes / 16), 16);
    } else {
        OxaPrintf("\nATA Identify for slot %u:\n", unsigned(slot));
        dumpMemoryBytesEx(nullptr, data, int(kAtaIdentifyBytes / 16), 16);
    }
}

// Each loop is bounded by the live count and by the table's fixed size, so a count larger than the
// table cannot run past its end.
void showDiskTbs()
{
    OxaPrintf("%s: Dumping Disk Driver Config Tables:\n", __func__);
    OxaPrintf("\n");
    OxaPrintf("  Dumping Disk Adapter Table\n");
    OxaPrintf("    Adapter Instance   Adapter Address   Adapter Data Address\n");
    for (UINT32 i = 0; i < diskAdapterTotalCount && i < MAX_POSSIBLE_SATA_ADAPTERS; ++i) {
        OxaPrintf("          %2u            0x%08lX            0x%08lX\n", i,
                  diskPrintAddress(diskAdapterTable[i].functions),
                  diskPrintAddress(diskAdapterTable[i].controllerDataPointer));
    }
    OxaPrintf("\n");
    OxaPrintf("   Dumping Disk Slot Config Table:\n");
    OxaPrintf("    Adapter Instance   Connection    Physical Slot   Adapter Channel    Initialised    Device "
              "Pointer\n");
    for (UINT32 i = 0; i < deviceSlotTotalCount && i < kDiskDeviceSlotsMax; ++i) {
        const DiskSlotData& entry = diskSlotTable[i];
        // Drive slots come first in the table and expanders after them, so the index alone decides
        // the label. With 24 drive slots out of 26 device slots, rows 24 and 25 read EXPANDER.
        OxaPrintf("       %2u             %8s            %2u             %2u                %3s           0x%08lX\n",
                  entry.instanceIndex, i < diskSlotTotalCount ? "DRIVE" : "EXPANDER", entry.slot, entry.channel,
                  entry.initialised != 0 ? "Yes" : "No", diskPrintAddress(entry.device));
    }
}

// Reads one page in stages, each ending with its own message: usage, argument check, a query
// whether the drive supports the page, then the read itself. The data is dumped only when dumpData
// is nonzero; the status line is printed in either case.
void showLogSense(UINT32 slot, UINT32 page, UINT32 pageLen, int dumpData, int trace)
{
    if (pageLen == 0) {
        OxaPrintf("Usage:  C  showLogSense  slot,page,pageLen[,dumpData,trace]\n");
        return;
    }
    if (!logSenseArgumentsValid(slot, page, pageLen)) {
        return;
    }
    const DiskInterfaceReturnCode supported = diskScsiCheckSupportedLogSensePageBySlot(slot, UINT8(page), trace);
    if (supported != DISK_OK) {
        OxaPrintf("SensePage 0x%x (%d) not supported in slot %d, error=%s(%d)\n", unsigned(page), int(page), int(slot),
                  statusName(supported), int(supported));
        return;
    }
    UINT8 buffer[kDiskLogSensePageMax] = {};
    const DiskInterfaceReturnCode code = readLogPage(slot, UINT8(page), pageLen, buffer, trace);
    if (code != DISK_OK) {
        OxaPrintf("diskScsiLogSenseBySlot() FAIL, page=0x%x (%d) failed in slot %d, error=%s(%d)\n", unsigned(page),
                  int(page), int(slot), statusName(code), int(code));
        return;
    }
    if (dumpData != 0) {
        OxaPrintf("LogSense(): page=0x%x   NOTE:dump uses len given, actual length is usually 3rd or 3rd+4th "
                  "bytes\n",
                  unsigned(page));
        // The length is rounded up to whole lines of 16. A pageLen of 20 gives 35 / 16 = 2 lines,
        // or 32 bytes; the last 12 come from the same buffer, which started as zeros.
        dumpMemoryBytesEx(nullptr, buffer, int((pageLen + 15) / 16), 16);
    }
    OxaPrintf("diskScsiLogSenseBySlot() OK, page=0x%x (%d) in slot %d, error=%s(%d)\n", unsigned(page), int(page),
              int(slot), statusName(code), int(code));
}

// The page prefix has no line break, because the message from showLogSense completes the line.
// Data is not dumped, so this serves as a survey of which pages the drive answers.
void showLogSenseAll(UINT32 slot, int trace)
{
    for (UINT32 page = 0; page < kLogSensePageCount; ++page) {
        OxaPrintf("page=0x%02x(%3d)--> ", unsigned(page), int(page));
        showLogSense(slot, page, kDiskLogSensePageMax, 0, trace);
    }
}

// Reads each supported page with page control 0 and again with 1, and reports whether the drive's
// answers differ. Unsupported pages are skipped without a message. A mismatch can also come from
// counters that moved between the two reads.
void showLogSenseAllPC(UINT32 slot, int trace)
{
    // One check before the loop is enough: page 0 and the maximum length are valid, so this tests
    // the slot and the drive, and the loop keeps page in range itself.
    if (!logSenseArgumentsValid(slot, 0, kDiskLogSensePageMax)) {
        return;
    }
    UINT8 current[kDiskLogSensePageMax];
    UINT8 cumulative[kDiskLogSensePageMax];
    for (UINT32 page = 0; page < kLogSensePageCount; ++page) {
        if (diskScsiCheckSupportedLogSensePageBySlot(slot, UINT8(page), trace) != DISK_OK) {
            continue;
        }
        // Both reads are done before either result is tested, so the second is still tried and
        // logged when the first fails. The comparison needs both to succeed.
        const bool first = readLogPageWithControl(slot, page, 0, current, trace);
        const bool second = readLogPageWithControl(slot, page, 1, cumulative, trace);
        if (!first || !second) {
            continue;
        }
        if (memcmp(current, cumulative, kDiskLogSensePageMax) == 0) {
            OxaPrintf("--> returned buffers match !!!\n");
        } else {
            OxaPrintf("--> page=0x%02x(%3d) returned buffers do not match !!!\n", unsigned(page), int(page));
            dumpPage("Buff PageCntrl=0", current);
            dumpPage("Buff PageCntrl=1", cumulative);
        }
    }
}

// The reply is big-endian: bytes 0 and 1 hold the length, bytes 2 and 3 the capability bits, and
// bytes 4 and 5 the mask. Bytes 00 08 at the start decode to the expected length of 8.
void showScsiGetReservationInCapabilities(UINT32 slot)
{
    UINT8 data[kResInCapabilitiesBytes] = {};
    if (diskScsiReservationInBySlot(slot, kResInReportCapabilities, sizeof data, data, 0) != DISK_OK) {
        OxaPrintf("%s: Failed getting Reservation In Capabilities\n", __func__);
        return;
    }
    OxaPrintf("%s: Reservation In Capabilities for slot %u", __func__, unsigned(slot));
    OxaPrintf("\tLength = %u  (expected 8)\n", unsigned(getBe16(data)));
    OxaPrintf("\tSCSI_RES_CRH = %s\n", setText(data[2], 0x10));
    OxaPrintf("\tSCSI_RES_SIP_C = %s\n", setText(data[2], 0x08));
    OxaPrintf("\tSCSI_RES_ATP_C = %s\n", setText(data[2], 0x04));
    OxaPrintf("\tSCSI_RES_PTPL_C = %s\n", setText(data[2], 0x01));
    OxaPrintf("\tSCSI_RES_TMV = %s\n", setText(data[3], 0x80));
    OxaPrintf("\tSCSI_RES_PTPL_A = %s\n", setText(data[3], 0x01));
    // The mask word itself, not the bare "0x04X" the format once printed.
    OxaPrintf("\tMask = 0x%04X\n", unsigned(getBe16(data + 4)));
}

// Prints one short line per slot, empty slots included. The line is put together in a local buffer
// and printed whole.
void drvs()
{
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        char line[160];
        TextOut out(line, sizeof line);
        out.add("Slot %d: ", int(slot));
        const DiskDriveInformationStructure* info = diskCheckDrivePresent(slot) ? diskGetDriveInfo(slot, 0) : nullptr;
        if (info != nullptr) {
            const DiskDriveConfiguration& config = info->driveConfig;
            const CapacityText capacity = capacityText(config);
            // The width pads and the precision cuts, so the product id takes exactly 16 columns
            // and the capacities line up.
            out.add("%16.16s  ", config.identify.productId);
            out.add("Capacity = %u.%02u %s ", capacity.whole, capacity.hundredths, capacity.unit);
            out.add("\tLBA size = %u, ", unsigned(config.sectorSize));
            out.add("%s\n", config.rpm == 1 ? "SSD" : "");
        } else {
            out.add("Slot EMPTY\n");
        }
        // The line goes through "%s" because it contains text supplied by the drive; a percent
        // sign in a product id would otherwise be taken as a format.
        OxaPrintf("%s", line);
    }
    OxaPrintf("\n");
}

void showDiskAll() { OxaPrintf("%s: Obsolete: Use 'k disk show all'", __func__); }

// Prints the header, then chooses the payload layout by the command code. The casts rely on the
// caller passing a complete request of the type that command.base names, with the header at its
// start. Unknown commands show the header alone, and a null request prints nothing.
void dumpDisk2Request(const Disk2RequestHeader* request)
{
    if (request == nullptr) {
        return;
    }
    dumpDisk2Header(request);
    switch (request->command.base) {
    case DISK_2_GET_INTERFACE_CAPABILITIES_CMD:
        dumpInterfaceCapabilities(reinterpret_cast<const Disk2InterfaceCapabilitiesRequest*>(request));
        break;
    case DISK_2_GET_DRIVE_CAPABILITIES_CMD:
        dumpDriveCapabilities(reinterpret_cast<const Disk2DiskCapabilitesRequest*>(request));
        break;
    case DISK_2_GET_DRIVE_STATUS_CMD:
        dumpDriveStatus(reinterpret_cast<const Disk2DriveStatusRequest*>(request));
        break;
    default:
        break;
    }
}
