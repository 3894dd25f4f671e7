// The bad-pointer reports of the guarded atomic wrappers.
#include "ixo/foundation/qvAtomic.h"

#include <cstdio>
#include <iostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/Trace.h"

void atomicReportBadGet32(const char* file, int line)
{
    printf("Bad pointer passed to ATOMIC_GET32() from %s:%d\n", file, line);
    reportUnaryAssertion(__FILE__, __LINE__, "ATOMIC_GET32", "0");
}

void atomicReportBadPointer(const char* wrapper, const char* file, int line)
{
    coutTrace.getOutputStream() << "Bad pointer passed to " << wrapper << "() from " << file << ":" << line
                                << std::endl;
    reportUnaryAssertion(__FILE__, __LINE__, wrapper, "false");
}
