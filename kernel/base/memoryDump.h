// Hexadecimal memory dumps of the kernel drivers, to the console or into a
// caller's text buffer.
#pragma once

#include "platform/vx/vxTypes.h"

// Rows of bytesPerRow bytes, each "offset   bytes  characters".
void dumpMemoryBytesEx(const char* title, const void* address, int rows, int bytesPerRow);
// The same text into the buffer, cut at its size (always terminated);
// returns the characters written.
int kd_dumpMemoryBytes(const char* title, const void* address, int rows, int bytesPerRow, char* buffer, int bufferSize);

// Rows of 16 bytes in two groups of eight, then the same bytes as text.
void hexDump(const char* title, const void* address, int length);
