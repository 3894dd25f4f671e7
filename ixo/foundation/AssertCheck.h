// Inline checks of invariants that hand a failure to the assertion reports
// with the texts the reports print: the condition's or the operands' text as
// the system words it, the values, and the comparison that had to hold.
// Each operand is evaluated once.
#pragma once

#include <cstdint>

#include "ixo/foundation/Assert.h"

inline UINT32 ixoPointerWord(const volatile void* p) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)); }

#define IXO_ASSERT(text, condition)                                                                          \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            reportUnaryAssertion(__FILE__, __LINE__, __func__, text);                                        \
        }                                                                                                    \
    } while (0)

#define IXO_ASSERT_CMP(leftText, leftValue, op, rightText, rightValue)                                       \
    do {                                                                                                     \
        const auto ixoLeft = (leftValue);                                                                    \
        const auto ixoRight = (rightValue);                                                                  \
        if (!(ixoLeft op ixoRight)) {                                                                        \
            reportBinaryAssertion(__FILE__, __LINE__, __func__, leftText, static_cast<UINT64>(ixoLeft),      \
                                  "asserted to be ", #op, rightText, static_cast<UINT64>(ixoRight));         \
        }                                                                                                    \
    } while (0)

#define IXO_ASSERT_PTR(leftText, leftValue, op, rightText, rightValue)                                       \
    do {                                                                                                     \
        const UINT32 ixoLeft = ixoPointerWord(leftValue);                                                    \
        const UINT32 ixoRight = ixoPointerWord(rightValue);                                                  \
        if (!(ixoLeft op ixoRight)) {                                                                        \
            reportPtrAssertion(__FILE__, __LINE__, __func__, leftText, ixoLeft, "asserted to be ", #op,      \
                               rightText, ixoRight);                                                         \
        }                                                                                                    \
    } while (0)
