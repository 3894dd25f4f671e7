// The bring-downs the board's lines ask for (a power-down request, over
// temperature, a PMU panic, the loss of mains power). The unit is brought
// down by the hibernation task above the board, which implements the two
// requests.
#pragma once

// Why the unit is being brought down; set by the requester before it posts.
constexpr int kBringDownReasonNone = 0;
constexpr int kBringDownReasonForceDown = 1;
constexpr int kBringDownReasonOverTemp = 2;
constexpr int kBringDownReasonRedundancyLoss = 3;

// A run-time bring-down for the reason; while one is pending a second is
// dropped. Safe at interrupt level.
void bringDownRunTime(int reason);
// The same for the loss of mains power; the reason stays as it was.
void bringDownAcLoss();
