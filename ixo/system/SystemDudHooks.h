// The system manager's answers to the disk utilisation daemon
// (Registered<DudNeighbours>): the cluster and zone managers' counts, the
// system's state and histories, the host side's write modes and LUNs.
// Registered when the system manager is made.
#pragma once

void RegisterSystemDudHooks();
