// The kernel's side of the multi-issue channel as its start-up makes it,
// once per test process, for the transport's singleton: the management
// queues with "/usbCmdResp" and its rings, "/resRel", the doorbells and the
// native queues, the list region of its region table, and the journal's
// data channel of the journal harness (the read cache's region comes with
// the stand-in's buffer regions). The kernel's own code makes them; its
// start-up lines are kept off the console.
//
// Link the test program with zelko_j1_harness and zelko_kernel.
#pragma once

#include <gtest/gtest.h>

#include "abi/objectNames.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/sdLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/J1HarnessKernel.h"

namespace multiissuechannel {

inline bool regionExists(const char* name)
{
    void* mapped = nullptr;
    return vx::sdOpen(name, 0, 0, 0, 0, 0, &mapped) != nullptr;
}

// A row of the kernel's table, placed by the platform rather than carved;
// 0, or -1 when it cannot be made.
inline int createTableRegion(SharedMemoryBufferId id)
{
    for (int i = 0; i < sharedMemoryRegionCount; ++i) {
        SharedRegionTableEntry row = sharedMemoryRegionTable[i];
        if (row.id == id) {
            row.absolute = 0;
            return regionExists(sharedRegionIdTable[id].name) ? 0 : smCreateSharedMemoryRegion(&row);
        }
    }
    return -1;
}

inline void ensure()
{
    static const bool made = [] {
        int interfaceMade = 0, releaseMade = 0, queuesMade = 0, listsMade = 0;
        bool journalMade = false;
        // Only the kernel's lines are kept off the console: test failures are reported below.
        testconsole::consoleOf([&] {
            interfaceMade = regionExists(zelko::abi::kUsbCmdRespName) ? 0 : kernelRtpInterfaceInit();
            releaseMade = regionExists(zelko::abi::kResRelName) ? 0 : kernelRtpResourceReleaseInterfaceInit();
            queuesMade = CreateDataFastPathSemaphoresAndNativeQueues();
            listsMade = createTableRegion(SM_ID_IC_SGL);
            journalMade = j1harness::startKernelJournal();
        });
        EXPECT_EQ(interfaceMade, 0);
        EXPECT_EQ(releaseMade, 0);
        EXPECT_EQ(queuesMade, 1);
        EXPECT_EQ(listsMade, 0);
        EXPECT_TRUE(journalMade);
        return true;
    }();
    (void)made;
}

} // namespace multiissuechannel
