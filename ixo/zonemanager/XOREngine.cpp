/*
 * Passes XOR and fill requests to the hardware engine through system calls. Each request is packed
 * into an argument record, which engineSyscall copies into the call's words; a negative return
 * means failure, which is logged and asserted. The XOR calls run inside an EngineCall, which marks
 * the thread as waiting, changes its priority and times the call, while fills go without that
 * bracket. Chained requests also feed the shared statistics.
 */
#include "ixo/zonemanager/XOREngine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "abi/systemCallArgs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/zonemanager/XORStatistics.h"
#include "ixo/zonemanager/XorWaitMarker.h"

namespace {

constexpr const char* kModule = "XORWindow";
// Memset fills this short, or not on 32-byte boundaries, stay on the processor.
constexpr unsigned long kHwMemsetMinimum = 128;
constexpr unsigned long kHwMemsetAlignment = 32;

// The tables of a request go to the kernel as they are: its records count
// in 32-bit words.
static_assert(sizeof(unsigned long) == sizeof(UINT32) && sizeof(void*) == sizeof(UINT32));

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message longer than 159 characters is cut, and then loses its closing newline too. Long lists
// are therefore printed one source to a line.
void report(const char* format, ...)
{
    char line[160];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    dbgStream << kModule << ": " << line << std::flush;
}

// The call's record travels as its argument words.
template <class Record>
int engineSyscall(int slot, const Record& record)
{
    // A record too large for the argument words is refused at compile time; words behind a shorter
    // record stay zero.
    static_assert(sizeof(Record) <= sizeof(_Vx_usr_arg_t[vx::kSyscallArgs]));
    _Vx_usr_arg_t w[vx::kSyscallArgs] = {};
    memcpy(w, &record, sizeof record);
    return zelko::abi::ixoSyscall(slot, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}

unsigned long addressOf(const void* pointer)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer));
}

void reportSources(unsigned char* const* sources, unsigned long count)
{
    for (unsigned i = 0; i < count; ++i) {
        report("src[%u]=%08lx\n", i, addressOf(sources[i]));
    }
}

// The bracket around one engine call, ended after any failure report so
// that the thread gets its state and priority back if the report returns.
class EngineCall {
public:
    // The destructor closes the bracket on return, so the XOR functions need no cleanup of their
    // own. Copying is disabled because a copy would end the same bracket twice.
    EngineCall() { xorEngineCallStart(&mPriority, mSampler, mPreviousState); }
    ~EngineCall() { xorEngineCallEnd(&mPriority, mSampler, mPreviousState); }
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;

private:
    int mPriority = 0;
    XorEngineSampler mSampler{&xorHwTimings};
    INT32 mPreviousState = 0;
};

// Runs before the system call, so a request that the kernel then refuses is counted too.
void countChainedRequest(unsigned long elements, const unsigned long* sourceCounts, const unsigned long* lengths)
{
    xorElementsPerCall.Add(elements);
    for (unsigned long k = 0; k < elements; ++k) {
        xorBufferLengths.Add(lengths[k]);
        xorSourcesPerElement.Add(sourceCounts[k]);
    }
}

// The sources form one flat table with kXorSourcesPerElement slots for each element, used or not,
// so element k starts at k times that number.
void reportChainedElements(unsigned long elements, const unsigned long* sourceCounts, unsigned char* const* sources,
                           unsigned char* const* dests, const unsigned long* lengths)
{
    for (unsigned long k = 0; k < elements; ++k) {
        report("sourceCount=%lu, length=%lu, dest=%08lx\n", sourceCounts[k], lengths[k], addressOf(dests[k]));
        // A count the kernel refused may exceed the element's slots.
        reportSources(sources + k * kXorSourcesPerElement, std::min(sourceCounts[k], kXorSourcesPerElement));
    }
}

} // namespace

// The sampler starts last and stops first, so the time measured leaves out the marker and priority
// changes. The caller keeps all three variables alive and passes them unchanged to
// xorEngineCallEnd.
void xorEngineCallStart(int* priority, XorEngineSampler& sampler, INT32& previous)
{
    previous = xorWaitMarker().BeginXorWait();
    *priority = kXorEngineCallPriority;
    vxworks_code_path_priority_start(priority);
    sampler.start();
}

// Undoes the steps of the start in reverse order; previous must be the value that BeginXorWait
// returned.
void xorEngineCallEnd(int* priority, XorEngineSampler& sampler, INT32& previous)
{
    sampler.stop();
    vxworks_code_path_priority_end(priority);
    xorWaitMarker().EndXorWait(previous);
}

// XORs count sources of length bytes into dest in one call. InternalError reaches the caller only
// if the assertion returns.
StatusCode admaXor(unsigned long count, unsigned char** sources, unsigned char* dest, unsigned long length)
{
    StatusCode result = StatusCode::Success;
    EngineCall call;
    zelko::abi::admaXorScArgs args{count, reinterpret_cast<void* const*>(sources), dest, length};
    if (engineSyscall(zelko::abi::kAdmaXorScSlot, args) < 0) {
        result = StatusCode::InternalError;
        report("ADMA XOR failed. sourceCount=%lu, length=%lu, dest=%08lx\n", count, length, addressOf(dest));
        reportSources(sources, count);
        IXO_ASSERT("false", false);
    }
    return result;
}

// Sends several independent XORs in one system call. The tables are passed without conversion,
// which works because unsigned long and pointers are as wide as UINT32 here.
StatusCode chainedXor(unsigned long elements, unsigned long* sourceCounts, unsigned char** sources,
                      unsigned char** dests, unsigned long* lengths)
{
    StatusCode result = StatusCode::Success;
    EngineCall call;
    countChainedRequest(elements, sourceCounts, lengths);
    zelko::abi::chainedXorScArgs args{elements, reinterpret_cast<const UINT32*>(sourceCounts),
                                      reinterpret_cast<void* const*>(sources), reinterpret_cast<void* const*>(dests),
                                      reinterpret_cast<const UINT32*>(lengths)};
    const int rc = engineSyscall(zelko::abi::kChainedXorScSlot, args);
    if (rc < 0) {
        result = StatusCode::InternalError;
        report("Chained XOR failed. rc==%d, elements=%lu\n", rc, elements);
        reportChainedElements(elements, sourceCounts, sources, dests, lengths);
        IXO_ASSERT("false", false);
    }
    return result;
}

void* hwMemset64(void* dest, unsigned long long pattern, unsigned long length)
{
    // The pattern travels as two words, low half first: 0x1122334455667788 becomes 0x55667788 and
    // 0x11223344.
    zelko::abi::hardwareMemsetScArgs args{dest, length, static_cast<UINT32>(pattern),
                                          static_cast<UINT32>(pattern >> 32)};
    const int rc = engineSyscall(zelko::abi::kHardwareMemsetScSlot, args);
    if (rc < 0) {
        report("Hardware memset failed. rc==%d, dest=%p, length=%lu, pattern=%llu\n", rc, dest, length, pattern);
        IXO_ASSERT_CMP("rc", rc, >=, "0", 0);
    }
    // As with memset the result is just dest, so a failure shows only in the report and the
    // assertion.
    return dest;
}

void* hwMemset(void* dest, unsigned char value, unsigned long length)
{
    // With an aligned dest, 160 bytes go to the engine, while 144 stay here because 144 is no
    // multiple of 32.
    if (length < kHwMemsetMinimum || addressOf(dest) % kHwMemsetAlignment != 0 || length % kHwMemsetAlignment != 0) {
        return memset(dest, value, length);
    }
    // The multiplication copies the byte into all eight positions without carries: 0xAB becomes
    // 0xABABABABABABABAB.
    return hwMemset64(dest, value * 0x0101010101010101ull, length);
}

StatusCode admaXorList(unsigned char** sources, unsigned long count, unsigned char* dest, unsigned long length)
{
    return admaXor(count, sources, dest, length);
}

// Computes b ^= a: b is both the second source and the destination, so its old content is lost.
StatusCode admaXorPair(unsigned char* a, unsigned char* b, unsigned long length)
{
    unsigned char* sources[] = {a, b};
    return admaXor(2, sources, b, length);
}
