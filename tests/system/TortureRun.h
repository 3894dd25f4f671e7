// One seed of the torture run on the booted unit, driven as a user drives
// it: the host on the cable socket runs the schedule's I/O and checks every
// read against the oracle, the console injects the faults, the state folder
// takes an overwritten identity or zone-table copy while the unit is off.
// After every recovery (a disk back, sectors readable again, a boot) every
// block the run wrote is read back. The first block that breaks the oracle's rules
// stops the seed; its console and state folder stay for a look.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/host/TortureSchedule.h"

namespace systemtest {

struct TortureOptions {
    std::string state; // a fresh state folder
    UINT32 seed = 1;
    UINT64 steps = 0;                 // 0: until `duration` has passed
    std::chrono::seconds duration{0}; // with steps 0
    host::TortureShape shape;
};

struct TortureTally {
    UINT64 steps = 0;
    UINT64 commands = 0;      // host commands that carried data
    UINT64 blocksChecked = 0; // blocks read and held against the oracle
    UINT64 boots = 0;
    UINT64 degradedSteps = 0;             // steps after the first pull: the pack stays degraded
    std::map<std::string, UINT64> faults; // by kind
    std::vector<std::string> schedule;    // the schedule's log, a line a step
    std::string failure;                  // empty when the seed passed
    // One line: "seed 3 passed: 120 steps, ...".
    std::string summary(UINT32 seed) const;
};

TortureTally tortureRun(const TortureOptions& options);

} // namespace systemtest
