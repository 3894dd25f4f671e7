// The kernel shell's routines of hibernation (topic "hib") and of the
// memory integrity check (topic "amit"), and the hibernation test hook.
#include <cstdio>

#include "kernel/base/shellRoutine.h"
#include "kernel/services/amitHistory.h"
#include "kernel/services/hibernationRegions.h"
#include "kernel/services/hibernationStartup.h"
#include "kernel/services/memPattern.h"
#include "kernel/services/memoryIntegrityCheck.h"
#include "platform/vx/shellLib.h"

namespace {

// Any pattern will do; these make every word differ from its neighbours.
constexpr UINT32 kTagsTestStart = 0x7A600000;
constexpr UINT32 kTagsTestStep = 0x00010003;

struct PciWindow {
    int first;
    int last;
    UINT32 base;
};
constexpr PciWindow kPciWindows[] = {
    {0, 0, 0x80000000}, {1, 4, 0x81000000}, {5, 7, 0x82000000}, {8, 8, 0x83000000}, {9, 9, 0x84000000}};

const bool registered = [] {
    const vx::SHELL_CMD hib[] = {
        {"saveRebootReason", shellRoutine(saveRebootReason), nullptr, "Copy the reboot reason to the flash disk",
         "Copy the reboot reason of the persistent-memory arena to /bd0/RebootReason.", "%s"},
        {"restoreRebootReason", shellRoutine(restoreRebootReason), nullptr, "Copy the reboot reason back",
         "Copy /bd0/RebootReason into the persistent-memory arena.", "%s"},
        {"bspHibernateTest", shellRoutine(bspHibernateTest), "i", "Write or check the J1 tags test pattern",
         "With 1 fill the J1 tags region with a pattern; otherwise compare it with the pattern.", "%s <write>"},
        {"hibFilesCleanUp", shellRoutine(hibFilesCleanUp), "i", "Remove the hibernation files",
         "Remove the reboot reason file and, when forced or nothing is kept, the region files.", "%s <force>"},
    };
    shellCommandsAdd("hib", "Hibernation of the journal memory.", hib);
    const vx::SHELL_CMD amit[] = {
        {"vxUtilAMIT", shellRoutine(vxUtilAMIT), nullptr, "Run the memory integrity test",
         "Check the pattern in /AMIT, record the result and make the pattern ready again.", "%s"},
        {"amitHistoryShow", shellRoutine(amitHistoryShow), "i", "Show the test's history",
         "Show the last results of the memory integrity test (all kept with 0).", "%s <count>"},
        {"amitHistoryDisplay", shellRoutine(amitHistoryDisplay), nullptr, "Show the key to the history",
         "Show what each result character means.", "%s"},
        {"memPatternWrite", shellRoutine(memPatternWrite), "iiii", "Write a word pattern",
         "Write words start, start + step, ... over the bytes.", "%s <address> <bytes> <start> <step>"},
        {"memPatternCompare", shellRoutine(memPatternCompare), "iiii", "Compare a word pattern",
         "Count the words that differ from the pattern.", "%s <address> <bytes> <start> <step>"},
        {"memPatternCompare2", shellRoutine(memPatternCompare2), "iiiii", "Compare a word pattern in detail",
         "List the first words that differ and count them in the histogram.",
         "%s <address> <bytes> <start> <step> <histogram>"},
        {"histogramShow", shellRoutine(histogramShow), "i", "Show a histogram", "Show a histogram's bins.",
         "%s <histogram>"},
        {"nvsRead", shellRoutine(nvsRead), "i", "Read a scratch word", "Read a non-volatile scratch word.",
         "%s <index>"},
        {"nvsWrite", shellRoutine(nvsWrite), "ii", "Write a scratch word", "Write a non-volatile scratch word.",
         "%s <index> <value>"},
        {"showPciAddr", shellRoutine(showPciAddr), nullptr, "Show the PCI memory windows",
         "Show the base address of each PCI memory window.", "%s"},
    };
    shellCommandsAdd("amit", "Memory integrity test.", amit);
    return true;
}();

} // namespace

void bspHibernateTest(int write)
{
    printf("Make sure there is no RTP running - we will corrupt the pack\n");
    printf("Writing the pattern to J1Tags region\n");
    UINT32 start = 0;
    UINT32 size = 0;
    hibgetRegionInfo(hibRegionNames[kHibRegionJ1Tags].name, &start, &size);
    void* tags = reinterpret_cast<void*>(uintptr_t(start));
    if (write == 1) {
        memPatternWrite(tags, size, kTagsTestStart, kTagsTestStep);
        return;
    }
    memPatternCompare(tags, size, kTagsTestStart, kTagsTestStep);
}

void showPciAddr()
{
    for (const PciWindow& w : kPciWindows) {
        for (int i = w.first; i <= w.last; ++i) {
            printf("PCI%d_MEM_BASE: 0x%x\n", i, unsigned(w.base));
        }
    }
}
