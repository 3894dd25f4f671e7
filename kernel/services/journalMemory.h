// The start-up fate of the journal memory (J1, its tags and J2): kept when
// it survived (or was restored) and the memory test trusts it, otherwise
// wiped; once J1 and J2 are both valid its battery is switched on.
#pragma once

#include "platform/vx/vxTypes.h"

// Journal-valid bits.
constexpr int kJournalValidJ1 = 0x1;
constexpr int kJournalValidJ2 = 0x2;

// Why the journal memory must be wiped at this start-up, or null when its
// contents are kept.
const char* journalWipeReason();
// True when every byte of the memory reads `value`.
bool memoryHoldsByte(const void* start, UINT32 size, UINT8 value);
// Fills the memory with 0x55 and reads every byte back; false when one
// byte did not take.
bool journalMemoryWipe(void* start, UINT32 size);
// A wipe that did not take: prints, switches the battery off, notes the
// reboot reason and reboots.
[[noreturn]] void journalWipeFailed(const char* message);

// Adds `bits` to the journal-valid bits; once J1 and J2 are both valid the
// journal memory's battery is switched on. Returns the bits.
int journalValid(int bits);
