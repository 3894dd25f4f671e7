#include "ixo/eventlog/DiagnosticsScrambler.h"

#include "ixo/eventlog/DiagnosticsUploadManager.h"
#include "ixo/foundation/FlashConfigData.h"

namespace {

// Shared by the upload and the debug proxy, both on the management thread.
UINT32 scramblerState = kDefaultScramblerSeed;

// The linear congruential generator of Numerical Recipes, modulo 2^32.
UINT32 NextState(UINT32 state) { return state * 1664525u + 1013904223u; }

UINT8 RotateRight(UINT8 byte, unsigned bits)
{
    return bits == 0 ? byte : static_cast<UINT8>((byte >> bits) | (byte << (8 - bits)));
}

} // namespace

UINT32 scramblerSeed()
{
    unsigned long seed = kDefaultScramblerSeed;
    (void)FlashConfigData::GetInstance()->GetValueUint32(kScramblerSeedSetting, seed); // keeps the default
    return static_cast<UINT32>(seed);
}

void resetScramblerState() { scramblerState = scramblerSeed(); }

void encryptData(char* buffer, unsigned long length)
{
    if (!DiagnosticsUploadManager::GetInstance()->EncryptDiags() || length == 0) {
        return;
    }
    UINT32 state = scramblerState;
    for (unsigned long i = 0; i < length; ++i) {
        state = NextState(state);
        UINT8 byte = static_cast<UINT8>(buffer[i]) ^ static_cast<UINT8>(state >> 24);
        state = NextState(state);
        buffer[i] = static_cast<char>(RotateRight(byte, (state >> 24) & 7));
    }
    scramblerState = state;
}
