// The numbers of the PMU's texts: numeric answers cut into fields, and
// values written into commands.
#pragma once

#include "platform/vx/vxTypes.h"

// numConvert's flag: hexadecimal instead of decimal.
constexpr int kPmuNumHex = 0x10;
// parsePmuRespRadix's flag.
constexpr int kPmuRespHex = 0x1;

// Text to number (toNumber non-zero: *pValue is set when a digit was
// found; returns the characters used) or number to text (as
// commNum2Ascii).
int numConvert(int toNumber, char* text, int width, int flags, int* pValue);
// Exactly `width` digits when non-zero, else as many as needed; no
// terminator. Returns the characters written.
int commNum2Ascii(char* text, int width, int flags, int value);
// Hexadecimal text, an optional "0x" first.
long hextol(const char* text);
// Fields cut at ",", ".", ":", "-", line feed or NUL, up to `count`; the
// fields parsed (count), or -1 when the text runs out first or a field
// starts with "?".
int parsePmuRespRadix(const char* answer, int length, int flags, int* values, int count);
int parsePmuRespHex(const char* answer, int length, int* values, int count);
int parsePmuRespDec(const char* answer, int length, int* values, int count);
