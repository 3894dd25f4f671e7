// The system manager's answers to the background scheduler's switchboard
// (Registered<SwitchboardInputs>): its pack-loaded flag, the utilisation
// daemon's capacities and host view, and the LUN deletion's queue.
// Registered when the system manager is made.
#pragma once

void RegisterSystemSwitchboardHooks();
