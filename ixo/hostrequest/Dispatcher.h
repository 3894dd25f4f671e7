// The per-LUN dispatcher of host reads and writes, and its per-core lists of
// busy worker threads, whose priorities it staggers so that the workers of a
// core take turns.
#pragma once

class Dispatcher {
public:
    class PerCpuWorkerList {
    public:
        // Places the calling thread behind the core's listed workers at a
        // priority at least as low as `priority`, for a time slice in ticks.
        void AddToWorkerList(unsigned long core, int priority, long timeSlice);
        // Takes the calling thread out of the core's list and sets its
        // priority to `priority`.
        void RemoveFromWorkerList(unsigned long core, int priority);
    };

    static Dispatcher* GetInstance();

    PerCpuWorkerList mWorkerList;

private:
    Dispatcher() = default;
};
