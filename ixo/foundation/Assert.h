// The reports of a broken invariant. Callers pass their own file, line and
// function, the source text of the condition or of both operands, the
// connector "asserted to be " and the comparison that had to hold.
#pragma once

#include "platform/vx/vxTypes.h"

void reportUnaryAssertion(const char* file, int line, const char* function, const char* expression);
// Signed operands are passed as their 64-bit two's-complement pattern.
void reportBinaryAssertion(const char* file, int line, const char* function, const char* leftText,
                           UINT64 leftValue, const char* connector, const char* operatorText,
                           const char* rightText, UINT64 rightValue);
void reportPtrAssertion(const char* file, int line, const char* function, const char* leftText,
                        UINT32 leftValue, const char* connector, const char* operatorText,
                        const char* rightText, UINT32 rightValue);
