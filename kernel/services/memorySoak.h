// Console soak checks of DRAM, beside the start-up memory integrity check:
// they work over the "/ZMDT" region and never return, so they are not on
// the shell, where they would hold the console for good.
#pragma once

// Fills the region, pass after pass, with the same pseudo-random words.
[[noreturn]] void randomWriteDRAM();
// Reads every word of the region, pass after pass.
[[noreturn]] void randomReadDRAM();
