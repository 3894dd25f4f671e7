// The bad-pointer reports of the guarded atomic wrappers, and the wrappers
// that live out of line.
#include "ixo/foundation/qvAtomic.h"

#include <cstdio>
#include <iostream>

#include "ixo/debug/Trace.h"
#include "ixo/foundation/Assert.h"

namespace {

// The console trace stream; coutTrace takes its place once trace switches exist.

unsigned long guardedInc32(const char* wrapper, QV_ATOMIC32* p, const char* file, int line)
{
    if (atomicPointerIsBad(p)) {
        atomicReportBadPointer(wrapper, file, line);
        return 0;
    }
    return qvAtomicInc32(p);
}

} // namespace

void atomicReportBadGet32(const char* file, int line)
{
    printf("Bad pointer passed to ATOMIC_GET32() from %s:%d\n", file, line);
    reportUnaryAssertion(__FILE__, __LINE__, "ATOMIC_GET32", "0");
}

void atomicReportBadPointer(const char* wrapper, const char* file, int line)
{
    coutTrace.getOutputStream() << "Bad pointer passed to " << wrapper << "() from " << file << ":" << line << std::endl;
    reportUnaryAssertion(__FILE__, __LINE__, wrapper, "false");
}

unsigned long __ATOMIC_INC32(QV_ATOMIC32* p, const char* file, int line)
{
    return guardedInc32("ATOMIC_INC32", p, file, line);
}

unsigned long __ATOMIC_GET_AND_INC32(QV_ATOMIC32* p, const char* file, int line)
{
    return guardedInc32("ATOMIC_GET_AND_INC32", p, file, line);
}
