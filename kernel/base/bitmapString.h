// A bit mask rendered as the names of its set bits, "(NAME | NAME | 0x..)",
// for driver traces of status and flag words.
#pragma once

#include "platform/vx/vxTypes.h"

struct BitNameRow {
    UINT32 mask;
    const char* name;
};

// Renders value into *holder, which is allocated (with malloc) on first use
// for this table and kept by the caller; use one holder per table. The
// names of the rows whose mask meets the value, in table order, stop once
// the rows seen cover the value; bits no row covers follow as "0x%08X".
// Returns the text ("" for an empty table, "()" for a value of 0).
const char* getBitmapAsString(char** holder, UINT32 value, const BitNameRow* table, int rows,
                              const void* delimiters = nullptr);
