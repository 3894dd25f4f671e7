// Assertion reports: the failure and where it happened, then the process
// stops.
#include "ixo/foundation/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void reportLocationAndStop(const char* file, int line, const char* function)
{
    printf("  Failed at:\n  File       : %s\n  Line number: %d\n  Function   : %s\n", file, line, function);
    fflush(stdout);
    std::abort();
}

} // namespace

void reportUnaryAssertion(const char* file, int line, const char* function, const char* expression)
{
    printf("Assertion failed: %s\n", expression);
    reportLocationAndStop(file, line, function);
}

void reportBinaryAssertion(const char* file, int line, const char* function, const char* leftText,
                           UINT64 leftValue, const char* connector, const char* operatorText,
                           const char* rightText, UINT64 rightValue)
{
    printf("Assertion failed: %s (%llu) %s %s %s (%llu)\n", leftText, leftValue, connector, operatorText, rightText,
           rightValue);
    reportLocationAndStop(file, line, function);
}

void reportPtrAssertion(const char* file, int line, const char* function, const char* leftText,
                        UINT32 leftValue, const char* connector, const char* operatorText,
                        const char* rightText, UINT32 rightValue)
{
    printf("Assertion failed: %s (0x%8.8lx) %s %s %s (0x%8.8lx)\n", leftText, static_cast<unsigned long>(leftValue),
           connector, operatorText, rightText, static_cast<unsigned long>(rightValue));
    reportLocationAndStop(file, line, function);
}
