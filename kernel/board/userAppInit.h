// The SoC vendor's application hook, first of the kernel's application
// start-up: shows the board's configuration and the real-time clock's time.
#pragma once

constexpr int kUserAppInitSettleTicks = 2;

void userAppInit();
