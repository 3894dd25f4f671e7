// Broken invariants in code that both programs compile. Each program may
// install its own reporter (the storage process routes them to its
// assertion service); whatever the reporter does, a failed assertion stops
// the calling task.
#pragma once

using AbiAssertHandler = void (*)(const char* expression, const char* file, int line, const char* function);

// Null restores the default reporter, which prints the assertion.
void abiAssertHandlerSet(AbiAssertHandler handler);

[[noreturn]] void abiAssertFailed(const char* expression, const char* file, int line, const char* function);

#define ABI_ASSERT(expression) \
    ((expression) ? static_cast<void>(0) : abiAssertFailed(#expression, __FILE__, __LINE__, __func__))
