// The end of the Linux process: its static destructors run on the main
// thread after that thread's thread-local storage has ended, and still act
// as its task (the process's file-scope locks take semaphores there).
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

namespace {

TASK_ID gMainTask = 0;
SEM_ID gMutex = nullptr;

// Run by exit after the thread-local destructors, as a static destructor is.
void checkTheTaskAtExit()
{
    const bool sameTask = vx::taskIdSelf() == gMainTask;
    const bool locked = vx::semTake(gMutex, WAIT_FOREVER) == OK && vx::semGive(gMutex) == OK;
    _exit(sameTask && locked ? 0 : 1);
}

TEST(TaskLibExitDeathTest, TheMainThreadStaysItsTaskWhileTheStaticDestructorsRun)
{
    EXPECT_EXIT(
        {
            gMainTask = vx::taskIdSelf();
            gMutex = vx::semMCreate(vx::SEM_Q_PRIORITY);
            std::atexit(checkTheTaskAtExit);
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
