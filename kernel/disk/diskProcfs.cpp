/*
 * Renders the drive report, the request log and the SMART data of the slots as text for reads of
 * the "/proc/zelko/disk" files. Each handler gives oxProcfsTextRead a formatter, which wraps the
 * text buffer in a TextOut and hands a per-slot report function to allSlots.
 */
#include "kernel/disk/diskProcfs.h"

#include "kernel/base/textOut.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskShow.h"
#include "kernel/services/oxProcfs.h"

namespace {

using SlotReport = int (*)(UINT32 slot, char* buffer, int size, int* residue);

// Every slot's report in turn, a slot without a drive saying so.
int allSlots(TextOut& out, SlotReport report)
{
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        if (!diskCheckDrivePresent(slot)) {
            out.add("No Disk in Slot %u\n\n", unsigned(slot));
            continue;
        }
        // SlotReport's signature requires it; the value is dropped here.
        int residue = 0;
        // The report writes straight into the room left, and its returned length moves the
        // position, so the next slot continues behind it.
        out.advance(report(slot, out.rest(), out.restSize(), &residue));
    }
    return out.used();
}

int showAllFormat(char* text, size_t size)
{
    TextOut out(text, int(size));
    return allSlots(out, showDisk);
}

int logAllFormat(char* text, size_t size)
{
    TextOut out(text, int(size));
    return allSlots(out, diskDumpRequestLog);
}

int smartAllFormat(char* text, size_t size)
{
    TextOut out(text, int(size));
    // Goes in once, ahead of slot 0, and takes its room from the same buffer.
    out.advance(showSmartNote(out.rest(), out.restSize()));
    return allSlots(out, showSmart);
}

} // namespace

int zelkoDiskShowAllIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    return oxProcfsTextRead(node, operation, buffer, length, position, showAllFormat, "zelkoDiskShowAllIO");
}

int zelkoDiskLogAllIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    return oxProcfsTextRead(node, operation, buffer, length, position, logAllFormat, "zelkoDiskLogAllIO");
}

int zelkoDiskSmartAllIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    return oxProcfsTextRead(node, operation, buffer, length, position, smartAllFormat, "zelkoDiskSmartAllIO");
}

// Read-only entries, closed by a null row.
const PFS_DIR oxProcfsDiskEntries[] = {
    {"show", PFS_FILE_TYPE, 0444, zelkoDiskShowAllIO, nullptr},
    {"log", PFS_FILE_TYPE, 0444, zelkoDiskLogAllIO, nullptr},
    {"smart", PFS_FILE_TYPE, 0444, zelkoDiskSmartAllIO, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
