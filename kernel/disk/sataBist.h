// The SATA PHY's built-in self-test support for bench work.
#pragma once

// 1 once the disk tables are set up.
extern int sataBist;

void sataBistInit();
