// The system manager's answers to the cluster manager
// (Registered<CmNeighbours>) and to the layout manager's questions about
// the transactional tier (Registered<LayoutNeighbours>). Registered when
// the system manager is made.
#pragma once

void RegisterSystemClusterHooks();
