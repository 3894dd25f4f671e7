// The system manager's answers to the disk pack's start (PackStartSystem):
// its load stages and checkpoints, the region manager's metadata check, the
// zone manager's answers on the read-only pack and the system policy.
// Registered when the system manager is made.
#pragma once

void RegisterSystemPackStart();
