#include "abi/abiAssert.h"

#include <atomic>
#include <cstdio>

#include "platform/vx/taskLib.h"

namespace {

void printAssertion(const char* expression, const char* file, int line, const char* function)
{
    printf("Assertion failed: '%s' in %s at %s:%d (task %s)\n", expression, function, file, line,
           vx::taskName(vx::taskIdSelf()));
    fflush(stdout);
}

std::atomic<AbiAssertHandler> gHandler{printAssertion};

} // namespace

void abiAssertHandlerSet(AbiAssertHandler handler) { gHandler = handler != nullptr ? handler : printAssertion; }

void abiAssertFailed(const char* expression, const char* file, int line, const char* function)
{
    gHandler.load()(expression, file, line, function);
    for (;;) {
        vx::taskSuspend(vx::taskIdSelf());
    }
}
