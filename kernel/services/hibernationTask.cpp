#include "kernel/services/hibernationTask.h"

#include <cstdio>
#include <fcntl.h>

#include "kernel/base/stagedFile.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/hibernationBringDown.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr int kHibTaskPriority = 30;
constexpr size_t kHibTaskStack = 10000;
constexpr int kBringDownPriority = 1;
constexpr cpuset_t kCpu0 = 1;
constexpr const char* kBootLoaderRequestFile = "/bd0/ROZU.bin";

void doHouseKeeping()
{
    if (vx::remove(kBootLoaderRequestFile) == OK) {
        printf("Deleted %s \n", kBootLoaderRequestFile);
    }
    doBootCount();
    (void)vx::taskCpuAffinitySet(0, kCpu0); // unbound, the bring-down still runs
    (void)vx::taskPrioritySet(0, kBringDownPriority);
}

// The count so far: 0 when the file is missing, and when it holds less
// than a count (a write cut short by a power cut), which is said.
UINT32 bootCountRead()
{
    UINT32 count = 0;
    int fd = vx::open(kBootCountFile, O_RDONLY, 0);
    if (fd < 0) {
        return 0;
    }
    ssize_t got = vx::read(fd, &count, sizeof(count));
    vx::close(fd);
    if (got != ssize_t(sizeof(count))) {
        printf("HIB: %s is damaged - counting again from 0\n", kBootCountFile);
        return 0;
    }
    return count;
}

} // namespace

int hibernateTask()
{
    printf("Hibernate task starting\n");
    doHouseKeeping();
    for (;;) {
        int request = hibTaskMsgQWait(WAIT_FOREVER);
        if (request < 0) {
            return -1;
        }
        bspHibernate(UINT32(request));
        printf("Warning: Hibernation didn't complete\n");
    }
}

TASK_ID hibTaskSpawn()
{
    return vx::taskSpawn(kHibTaskName, kHibTaskPriority, 0, kHibTaskStack, reinterpret_cast<FUNCPTR>(hibernateTask));
}

// The count replaces the file whole: a power cut during the write leaves
// the old count, never a part of the new one.
void doBootCount()
{
    UINT32 count = bootCountRead() + 1;
    printf(" ******* BOOT COUNT: %u *******\n", unsigned(count));
    if (!fileReplace(kBootCountFile, &count, sizeof(count))) {
        printf("HIB: Error writing to %s. Skiping the boot count update\n", kBootCountFile);
    }
}
