// The board support's console routines: SoC register access, word dumps,
// the L2 cache event counters and a shared-region stress check. They are
// registered with the kernel shell under the topic "bsp".
#pragma once

#include "platform/vx/vxTypes.h"

constexpr UINT32 kSocRegisterSpace = 0xD0000000;

// The board support's shell topic, shared by every board routine.
constexpr const char* kBspShellTopic = "bsp";
constexpr const char* kBspShellTopicDescription = "Board support routines.";

// Register 0xD0000000 | offset; each returns 1.
int rdreg(UINT32 offset);
int wrreg(UINT32 offset, UINT32 value);

// words 32-bit words from address in rows of four aligned to 16 bytes; 0.
int tableDump(const void* address, int words, const char* title, UINT32 tag);

// The L2 cache event counters 0 and 1: a non-zero event type starts the
// counter from 0 counting that event, 0 stops it.
void cacheCntrEnable(int counter, int eventType);
void cacheCntrShow();

// Creates the shared regions "Region<n-1>" down to "Region0" of 8 KiB
// until one fails; 0.
int smTest(int count);
