#include "kernel/disk/diskShow.h"

#include "kernel/board/oxaPrintf.h"
#include "kernel/disk/diskInterface.h"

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
        OxaPrintf("       %2u             %8s            %2u             %2u                %3s           0x%08lX\n",
                  entry.instanceIndex, i < diskSlotTotalCount ? "DRIVE" : "EXPANDER", entry.slot, entry.channel,
                  entry.initialised != 0 ? "Yes" : "No", diskPrintAddress(entry.device));
    }
}
