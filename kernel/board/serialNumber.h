// The unit's serial number, as the boot line's other field carries it, for
// the storage process and the host transports.
#pragma once

#include <cstddef>

// The serial when the boot line names none: 15 characters.
constexpr const char* kDefaultSerial = "ZELKOSN02400000";

// Fills `buffer` (terminated, at most size - 1 characters); 0.
int ixoReadSerial(char* buffer, size_t size);
// Stores the serial as the flash parameter token (which the reader does
// not read); 0, or -1 when the lock or the write fails.
int ixoWriteSerial(const char* serial);
