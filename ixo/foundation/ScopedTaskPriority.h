// The calling task at another priority while the object lives: long console
// work runs below the console's own threads and returns to its priority on
// every way out.
#pragma once

#include "platform/vx/taskLib.h"

class ScopedTaskPriority {
public:
    explicit ScopedTaskPriority(int priority)
    {
        (void)vx::taskPriorityGet(vx::taskIdSelf(), &mOld); // the caller's own task always answers
        (void)vx::taskPrioritySet(vx::taskIdSelf(), priority);
    }
    ~ScopedTaskPriority() { (void)vx::taskPrioritySet(vx::taskIdSelf(), mOld); }
    ScopedTaskPriority(const ScopedTaskPriority&) = delete;
    ScopedTaskPriority& operator=(const ScopedTaskPriority&) = delete;

private:
    int mOld = 0;
};
