// The slab and object pools of the base's own records (locks and their
// waiters, semaphores, the data buffers, the I/O trackers' records), set up
// at start by the system manager before any of them is made, ahead of the
// pools of the layers above.
#pragma once

// The first call sets the pools up; later ones find them in place.
void InitializeBasePools();
