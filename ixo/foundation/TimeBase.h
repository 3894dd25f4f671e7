// The free-running 64-bit time base of the process ("fast ticks") and its
// rate: durations are differences of two readings, converted with
// timebase_us().
#pragma once

// The current time-base value; also refreshes the cached frequency.
unsigned long long getTimebase();

// Time-base ticks per microsecond, from the frequency cached by the last
// reading (0 before the first one).
unsigned long long timebase_us();
