// What the test process image and the platform tests agree on: the slots of
// the system-call group through which the image reports to the tests.
#pragma once

namespace testimage {

enum Slot {
    kReport = 0,      // (const char* key, intptr_t value)
    kReportText = 1,  // (const char* key, const char* text or null)
    kPoke = 2,        // (int* target, int value): writes value, returns value + 1
    kGate = 3,        // blocks until the test opens the gate
    kGateEntered = 4, // blocks until a task waits at the gate
    kEmpty = 14,      // registered empty
};

} // namespace testimage
