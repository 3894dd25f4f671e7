// The reports of a broken invariant and of a processor exception. The first
// failure in the process takes the report over: it halts every other
// thread, bypasses every lock, prints where it failed, records the reboot
// reason, writes the full diagnostics and hands the process to the kernel
// as a fatal error. A thread that fails while a report runs suspends
// itself; should the report not hand the process over within a limit (it
// may wait for a lock that thread holds), that thread does.
//
// Callers pass their own file, line and function, the source text of the
// condition or of both operands, the connector "asserted to be " and the
// comparison that had to hold; the check macros below do that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/vx/vxTypes.h"

void reportUnaryAssertion(const char* file, int line, const char* function, const char* expression);
// Signed operands are passed as their 64-bit two's-complement pattern.
void reportBinaryAssertion(const char* file, int line, const char* function, const char* leftText, UINT64 leftValue,
                           const char* connector, const char* operatorText, const char* rightText, UINT64 rightValue);
void reportPtrAssertion(const char* file, int line, const char* function, const char* leftText, UINT32 leftValue,
                        const char* connector, const char* operatorText, const char* rightText, UINT32 rightValue);
// The report of a processor exception, called by the process's signal
// handler with the signal's number.
void signalDiags(int signal);

// Non-zero once any report has begun: code that may run inside the report
// leaves out work that needs the disks or the halted threads.
UINT32 InAssertionHandler();
// 1 in lab mode (the kernel's error-reporting debug mode), 0 in deployed
// mode; the kernel is asked once per run.
UINT32 InLabMode();

constexpr const char* kAssertConnector = "asserted to be ";
// The exit status with which a deployed process ends itself when the kernel
// gave its fatal error back instead of deleting it.
constexpr int kAssertExitStatus = 1;

namespace assertion {

template <class T>
UINT32 pointerWord(const T& value)
{
    if constexpr (std::is_null_pointer_v<T>) {
        return 0;
    } else {
        return static_cast<UINT32>(reinterpret_cast<uintptr_t>(value));
    }
}

template <class T>
constexpr bool isPointerLike = std::is_pointer_v<T> || std::is_null_pointer_v<T>;

template <class L, class R, class Holds>
void compare(const char* file, int line, const char* function, const char* leftText, const L& left,
             const char* operatorText, const char* rightText, const R& right, Holds holds)
{
    if (holds(left, right)) {
        return;
    }
    if constexpr (isPointerLike<L> || isPointerLike<R>) {
        reportPtrAssertion(file, line, function, leftText, pointerWord(left), kAssertConnector, operatorText, rightText,
                           pointerWord(right));
    } else {
        reportBinaryAssertion(file, line, function, leftText, static_cast<UINT64>(left), kAssertConnector, operatorText,
                              rightText, static_cast<UINT64>(right));
    }
}

} // namespace assertion

// Checks are plain expressions; each operand is evaluated once. The
// IXO_ forms take the texts the report prints where they are not the
// source's own spelling; the QV_ forms print the source text.
#define IXO_ASSERT(text, condition) \
    ((condition) ? static_cast<void>(0) : reportUnaryAssertion(__FILE__, __LINE__, __func__, text))

// Integers are reported with their values, pointers with their addresses.
#define IXO_ASSERT_CMP(leftText, left, op, rightText, right) \
    ::assertion::compare(__FILE__, __LINE__, __func__, leftText, (left), #op, rightText, (right), \
                         [](const auto& l, const auto& r) { return l op r; })

#define QV_ASSERT(condition) IXO_ASSERT(#condition, condition)

// QV_ASSERT_CMP(used, <=, limit)
#define QV_ASSERT_CMP(left, op, right) IXO_ASSERT_CMP(#left, left, op, #right, right)
