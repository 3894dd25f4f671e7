// The byte scrambler of the "Encrypted Data File Format: v2" that the
// diagnostics upload and the debug proxy share: a running generator state
// for the whole process, restarted from the format's seed at the start of
// each scrambled stream. Readers unscramble by running the same generator
// from the same seed.
#pragma once

#include "platform/vx/vxTypes.h"

// The flash setting that holds the seed; a unit without it uses kDefaultScramblerSeed.
inline constexpr const char* kScramblerSeedSetting = "diagseed";
inline constexpr UINT32 kDefaultScramblerSeed = 0x5A3C96E1;

// Scrambles `length` bytes in place, continuing from the running state,
// when diagnostics encryption is on; nothing otherwise.
void encryptData(char* buffer, unsigned long length);

// Restarts the running state from the seed: a new stream begins.
void resetScramblerState();

// The seed as the settings give it.
UINT32 scramblerSeed();
