// The board hardware hooks of kernel start-up, as far as the system adds to
// the SoC vendor's sequence: sysHwInit0 before the OS clears its data,
// sysHwInit on the boot CPU before the OS runs, and sysHwInit2 at the
// system clock's first connection, once the OS runs.
#pragma once

#include "platform/vx/vxTypes.h"

// The RAM address at which the boot loader leaves the boot line.
constexpr UINT32 kBootLineAddress = 0x1100;
// The marker of the boot loader's version in the boot line.
constexpr const char* kUbootVersionMarker = ";UBOOT-";
constexpr const char* kUbootVersionUnknown = "<uboot version not found>";

void sysHwInit0();
void sysHwInit();
// Runs once; later calls do nothing.
void sysHwInit2();
// The system clock's timer: timer 0, free-running since sysHwInit0, from now
// on reloads at every tick, which the fast time base counts on.
void sysClkEnable();

// The boot loader's version from the boot line: the text from after the
// marker's ";" up to the next blank; unknown without both.
void ubootVersionFind(const char* bootLine, char* version, size_t size);

// The PMU's serial line (channel 2) at the PMU's 38400 baud.
void sysSerialPmuBaudSet();

// The SATA drivers' drive event queues, which sysHwInit2 creates before
// the first drive check; the disk stack above the board implements it. 0,
// or -1 (logged) when one cannot be created.
int diskEventQueuesCreate();
