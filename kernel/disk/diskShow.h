// The disk console's reports.
// TODO(disk II): the rest of the disk console's show functions.
#pragma once

// Prints the adapter table and the slot table as start-up configured them.
void showDiskTbs();
