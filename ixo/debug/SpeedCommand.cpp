#include "ixo/debug/SpeedCommand.h"

#include <cstdlib>
#include <iterator>
#include <malloc.h>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/MemHelpers.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"

namespace {

using Dword = UINT32;

constexpr UINT64 kLoopIterations = 1000000000;
constexpr UINT64 kPicosecondsPerMicrosecond = 1000000;
constexpr size_t kBufferAlignment = 32;
constexpr UINT32 kSpeedDecimals = 2;
constexpr Dword kStoredValue = 0xA5A5A5A5;

struct WorkingSet {
    const char* label;
    size_t bytes;
    UINT32 passes;
};

// One working set per level of the memory hierarchy.
constexpr WorkingSet kWorkingSets[] = {
    {"L1 (2K)", 2048, 1000000},
    {"L2 (128K)", 131072, 10000},
    {"16MB", 16777216, 100},
};

// A buffer of the process heap, aligned to a cache line.
class Buffer {
public:
    explicit Buffer(size_t bytes) : mBytes(bytes), mData(static_cast<Dword*>(memalign(kBufferAlignment, bytes)))
    {
        IXO_ASSERT("mData != nullptr", mData != nullptr);
    }
    ~Buffer() { free(mData); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    Dword* Data() const { return mData; }
    size_t Bytes() const { return mBytes; }
    size_t Dwords() const { return mBytes / sizeof(Dword); }

private:
    size_t mBytes;
    Dword* mData;
};

// Time-base ticks taken by `passes` runs of `pass`.
template <class Pass>
UINT64 timePasses(UINT32 passes, Pass pass)
{
    const UINT64 start = getTimebase();
    for (UINT32 i = 0; i < passes; ++i) {
        pass();
    }
    return getTimebase() - start;
}

// Volatile accesses: each dword is really read or written once per pass,
// one at a time, whatever the optimiser would make of an unused value.
void readDown(const Buffer& buffer)
{
    const volatile Dword* data = buffer.Data();
    for (size_t i = buffer.Dwords(); i-- > 0;) {
        static_cast<void>(data[i]);
    }
}

void writeDown(const Buffer& buffer)
{
    volatile Dword* data = buffer.Data();
    for (size_t i = buffer.Dwords(); i-- > 0;) {
        data[i] = kStoredValue;
    }
}

void countingLoop()
{
    for (UINT64 count = 0; count < kLoopIterations; ++count) {
        // The optimiser must assume the counter changes here, so the loop stays.
        asm volatile("" : "+r"(count));
    }
}

void cpuTest()
{
    const UINT64 start = getTimebase();
    countingLoop();
    const UINT64 stop = getTimebase();
    const UINT64 tbus = timebase_us();
    const UINT64 elapsed = stop - start;
    coutTrace << "for loop execution time = " << elapsed / tbus << "us "
              << (elapsed * kPicosecondsPerMicrosecond / tbus) / kLoopIterations << "ps each.  stop: " << stop
              << " start: " << start << " timebase_us: " << tbus << std::endl;
}

// `bytes` is what one test covers; `moved` what it reads and writes, so a
// copy counts every byte twice.
void reportTest(const char* label, const char* test, UINT64 elapsed, UINT64 bytes, UINT64 moved)
{
    const UINT64 tbus = timebase_us();
    const UINT64 microseconds = elapsed / tbus;
    coutTrace << label << test << microseconds << "us " << (elapsed * kPicosecondsPerMicrosecond / tbus) / bytes
              << "ps each" << std::endl;
    // An interval below a microsecond has no meaningful speed.
    const UINT64 speed = microseconds == 0 ? 0 : moved / microseconds * kMicrosecondsPerSecond;
    coutTrace << label << " memory access speed = ";
    SizeDumper(speed).dump(coutTrace, kSpeedDecimals) << "/s" << std::endl;
}

void dataTests(const WorkingSet& set)
{
    Buffer destination(set.bytes);
    Buffer source(set.bytes);
    const UINT64 bytes = static_cast<UINT64>(set.bytes) * set.passes;

    UINT64 elapsed = timePasses(set.passes, [&] { readDown(source); });
    reportTest(set.label, " memory read execution time (per dword) = ", elapsed, bytes, bytes);
    // The read has just brought the source into the cache.
    elapsed = timePasses(set.passes, [&] { writeDown(source); });
    reportTest(set.label, " memory pre-read then write execution time (per dword) = ", elapsed, bytes, bytes);
    elapsed = timePasses(set.passes, [&] { writeDown(destination); });
    reportTest(set.label, " memory write execution time (per dword) = ", elapsed, bytes, bytes);
    elapsed = timePasses(
        set.passes, [&] { memcpy32(destination.Data(), source.Data(), static_cast<unsigned int>(source.Bytes())); });
    reportTest(set.label, " memory copy execution time (per dword) = ", elapsed, bytes, 2 * bytes);
}

} // namespace

int SpeedCommandhandler(int, char**, std::ostream&)
{
    coutTrace << "Speed command run - please wait while tests execute..." << std::endl;
    coutTrace << "CPU code speed test" << std::endl;
    coutTrace << "-------------------" << std::endl;
    cpuTest();
    coutTrace << "Data access speed test" << std::endl;
    coutTrace << "----------------------" << std::endl;
    for (size_t i = 0; i < std::size(kWorkingSets); ++i) {
        dataTests(kWorkingSets[i]);
        if (i + 1 < std::size(kWorkingSets)) {
            coutTrace << std::endl;
        }
    }
    return 0;
}

namespace {

ConsoleCommand speedCommand("speed", "Runs various cpu/memory speed tests", SpeedCommandhandler, "", false);

} // namespace
