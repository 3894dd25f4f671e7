// The hibernation start-up: the analysis of the header, the copy back of
// the journal memory when it did not survive, the memory integrity check
// and the spawn of the hibernation task. Also the reboot reason's copy
// between the persistent-memory arena and the flash disk.
#pragma once

// Once, from the application init group, after the shared regions and the
// persistent log exist.
void hibernateTaskLaunch();
// The analysis and restore; 0, or -1 when the header was unusable.
int hibInitialize();

void saveRebootReason();
void restoreRebootReason();
