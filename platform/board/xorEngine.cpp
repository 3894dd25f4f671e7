#include "platform/board/xorEngine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <emmintrin.h>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/board/boardModels.h"
#include "platform/board/engineChannel.h"
#include "platform/board/regLanes.h"
#include "platform/board/socIntConnect.h"
#include "platform/board/socWindows.h"
#include "platform/vx/physMem.h"

namespace vx {
namespace {

// Data is worked in stretches of this size, with a check-in between them.
constexpr UINT32 kStretchBytes = 0x1000;
constexpr int kNoFault = -1;
// An operation that moves no more than this (the bytes it reads and
// writes) runs on the task that starts it: starters wait for the end
// anyway, and a hand-over to the channel's thread would add a host
// thread's wake-up to the wait. Longer ones go to that thread, so that a
// starter that does not wait is never held for long.
constexpr UINT64 kRunHereBytes = 0x100000;
// A longer chain is not sized: it goes to the channel's thread.
constexpr unsigned kRunHereDescriptors = 32;

// What a started operation works from, taken when it starts.
struct Program {
    unsigned channel;
    UINT32 operation;
    UINT32 firstDescriptor;
    UINT32 fillDestination;
    UINT32 fillSize;
    UINT64 pattern;
    int failCause;
    UINT32 shortBytes;
};

struct Channel {
    UINT32 config = 0;
    UINT32 next = 0;
    UINT32 currentDescriptor = 0;
    UINT32 byteCount = 0;
    UINT32 memInitDestination = 0;
    UINT32 memInitSize = 0;
    UINT32 initValueLow = 0;
    UINT32 initValueHigh = 0;
    UINT32 override = 0;
    int failCause = kNoFault;
    UINT32 shortBytes = 0;
    // The started operation's, kept until the channel is idle again.
    Program program{};
    detail::EngineChannel engine;
};

struct Engine {
    UINT32 cause = 0;
    UINT32 mask = 0xFFFFFFFF;
    UINT32 errorCause = 0;
    UINT32 errorAddress = 0;
};

struct Model {
    std::mutex mutex;
    Channel channels[kXorChannelCount];
    Engine engines[kXorEngineCount];
};

Model& model()
{
    static Model* m = new Model;
    return *m;
}

struct Outcome {
    enum Kind { Done, Short, Failed, Stopped } kind = Done;
    int cause = kXorCauseEndOfChain;
    UINT32 address = 0;
    UINT32 bytesLeft = 0;
};

Outcome failure(int cause, UINT32 address) { return {Outcome::Failed, cause, address, 0}; }

// The memory of one descriptor's operation, resolved.
struct Operands {
    UINT8* destination = nullptr;
    const UINT8* sources[kXorSourcesMax] = {};
    unsigned count = 0;
    // Sources read through one of the SoC's address windows: what it read.
    std::vector<UINT8> windowed[kXorSourcesMax];
};

// A source's bytes: memory at the bus address, or what the SoC's window
// there reads; null when it is neither.
const UINT8* sourceAt(Operands& ops, UINT32 address, UINT32 bytes)
{
    if (const void* memory = dmaAddrToVirt(address, bytes)) {
        return static_cast<const UINT8*>(memory);
    }
    std::vector<UINT8>& copy = ops.windowed[ops.count];
    copy.resize(std::max<UINT32>(bytes, 1));
    return socWindowRead(address, copy.data(), bytes) ? copy.data() : nullptr;
}

// The source slots a descriptor's operation reads: a copy reads the first.
UINT32 enabledSources(const XorDescriptorLayout& d, UINT32 operation)
{
    return operation == kXorOperationDma ? 0x1 : d.command & 0xFF;
}

// Sources and destination, or the bus address that is not memory.
bool resolve(const XorDescriptorLayout& d, UINT32 operation, Operands& ops, UINT32& bad)
{
    UINT32 enabled = enabledSources(d, operation);
    for (unsigned j = 0; j < kXorSourcesMax; ++j) {
        if ((enabled & (1u << j)) == 0) {
            continue;
        }
        ops.sources[ops.count] = sourceAt(ops, d.sources[j], d.byteCount);
        if (ops.sources[ops.count++] == nullptr) {
            bad = d.sources[j];
            return false;
        }
    }
    ops.destination = static_cast<UINT8*>(dmaAddrToVirt(d.destination, d.byteCount));
    bad = d.destination;
    return ops.destination != nullptr;
}

constexpr UINT32 kVectorBytes = sizeof(__m128i);

// `Vectors` vectors at byte `at` of the destination: the XOR of the
// sources' vectors there (zero without sources).
template <unsigned Count, unsigned Vectors>
void xorVectors(UINT8* out, const UINT8* const* sources, UINT32 at)
{
    // Unrolled, so that the accumulators stay in registers.
    __m128i acc[Vectors];
#pragma GCC unroll 4
    for (unsigned v = 0; v < Vectors; ++v) {
        acc[v] = _mm_setzero_si128();
    }
#pragma GCC unroll 8
    for (unsigned s = 0; s < Count; ++s) {
#pragma GCC unroll 4
        for (unsigned v = 0; v < Vectors; ++v) {
            __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[s] + at + v * kVectorBytes));
            acc[v] = _mm_xor_si128(acc[v], word);
        }
    }
#pragma GCC unroll 4
    for (unsigned v = 0; v < Vectors; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v * kVectorBytes), acc[v]);
    }
}

// out[0, bytes) = the XOR of `Count` sources from byte `at`, in one pass.
// The count is fixed and the source table a local copy, which no store
// through `out` can change: the loop keeps the sources at hand instead of
// reading the table again for every vector.
template <unsigned Count>
void xorStretchOf(UINT8* out, const UINT8* const* table, UINT32 at, UINT32 bytes)
{
    const UINT8* sources[Count + 1] = {};
    std::copy(table, table + Count, sources);
    constexpr unsigned kUnrolled = 4;
    UINT32 i = 0;
    for (; i + kUnrolled * kVectorBytes <= bytes; i += kUnrolled * kVectorBytes) {
        xorVectors<Count, kUnrolled>(out + i, sources, at + i);
    }
    for (; i + kVectorBytes <= bytes; i += kVectorBytes) {
        xorVectors<Count, 1>(out + i, sources, at + i);
    }
    for (; i < bytes; ++i) {
        UINT8 value = 0;
        for (unsigned s = 0; s < Count; ++s) {
            value ^= sources[s][at + i];
        }
        out[i] = value;
    }
}

template <unsigned... Counts>
constexpr auto stretchPasses(std::integer_sequence<unsigned, Counts...>)
{
    using Pass = void (*)(UINT8*, const UINT8* const*, UINT32, UINT32);
    return std::array<Pass, sizeof...(Counts)>{xorStretchOf<Counts>...};
}

// out[0, bytes) = the XOR of the sources from byte `at`, in one pass.
void xorStretch(UINT8* out, const Operands& ops, UINT32 at, UINT32 bytes)
{
    static constexpr auto kPasses = stretchPasses(std::make_integer_sequence<unsigned, kXorSourcesMax + 1>{});
    kPasses[ops.count](out, ops.sources, at, bytes);
}

// A source that overlaps the destination without being it: a pass straight
// into the destination would read some of its bytes after writing them.
bool overlapsPartly(const Operands& ops, UINT32 bytes)
{
    for (unsigned s = 0; s < ops.count; ++s) {
        const UINT8* source = ops.sources[s];
        if (source != ops.destination && source < ops.destination + bytes && ops.destination < source + bytes) {
            return true;
        }
    }
    return false;
}

// Works `bytes` of the operation, every source of a stretch read before
// the stretch is written.
bool work(const Operands& ops, UINT32 bytes, detail::EngineChannel& engine)
{
    const bool buffered = overlapsPartly(ops, bytes);
    alignas(kVectorBytes) UINT8 stretch[kStretchBytes];
    for (UINT32 done = 0; done < bytes; done += kStretchBytes) {
        if (!engine.proceed()) {
            return false;
        }
        UINT32 n = std::min(kStretchBytes, bytes - done);
        xorStretch(buffered ? stretch : ops.destination + done, ops, done, n);
        if (buffered) {
            memcpy(ops.destination + done, stretch, n);
        }
    }
    return true;
}

// The descriptor at `at`: its first 32 bytes, and the further source words
// when its command enables them. The whole descriptor is nearly always
// memory, so it is looked up first, and the head alone only when it is not.
bool fetch(UINT32 at, XorDescriptorLayout& d, XorDescriptorLayout*& inMemory)
{
    inMemory = static_cast<XorDescriptorLayout*>(dmaAddrToVirt(at, sizeof(XorDescriptorLayout)));
    const bool whole = inMemory != nullptr;
    if (!whole) {
        inMemory = static_cast<XorDescriptorLayout*>(dmaAddrToVirt(at, kXorDescriptorHeadBytes));
    }
    if (inMemory == nullptr) {
        return false;
    }
    memset(&d, 0, sizeof(d));
    memcpy(&d, inMemory, kXorDescriptorHeadBytes);
    if ((d.command & 0xFC) == 0) {
        return true;
    }
    if (!whole) {
        return false;
    }
    memcpy(d.sources + 2, inMemory->sources + 2, sizeof(UINT32) * (kXorSourcesMax - 2));
    return true;
}

void noteDescriptor(unsigned channel, UINT32 at, UINT32 byteCount)
{
    std::lock_guard<std::mutex> lock(model().mutex);
    Channel& c = model().channels[channel];
    c.currentDescriptor = at;
    c.byteCount = byteCount;
}

bool modelled(UINT32 operation) { return operation == kXorOperationXor || operation == kXorOperationDma; }

// One descriptor; `next` is where the chain goes on.
Outcome runDescriptor(const Program& p, UINT32 at, UINT32& next, detail::EngineChannel& engine)
{
    XorDescriptorLayout d;
    XorDescriptorLayout* inMemory = nullptr;
    if (!fetch(at, d, inMemory)) {
        return failure(kXorCauseAddressDecode, at);
    }
    noteDescriptor(p.channel, at, d.byteCount);
    next = d.next;
    if ((d.status & kXorDescOwned) == 0) {
        return failure(kXorCauseOwnership, at);
    }
    if (d.byteCount > kXorMaxTransfer) {
        return failure(kXorCauseAddressDecode, at);
    }
    if (!modelled(p.operation)) {
        inMemory->status = 0;
        return {};
    }
    Operands ops;
    UINT32 bad = 0;
    if (!resolve(d, p.operation, ops, bad)) {
        return failure(kXorCauseAddressDecode, bad);
    }
    UINT32 left = std::min(p.shortBytes, d.byteCount);
    if (!work(ops, d.byteCount - left, engine)) {
        return {Outcome::Stopped};
    }
    if (p.shortBytes != 0) {
        inMemory->status = 0;
        return {Outcome::Short, kXorCauseEndOfChain, 0, left};
    }
    inMemory->status = kXorDescSuccess;
    return {};
}

Outcome runChain(const Program& p, detail::EngineChannel& engine)
{
    for (UINT32 at = p.firstDescriptor; at != 0;) {
        UINT32 next = 0;
        Outcome o = runDescriptor(p, at, next, engine);
        if (o.kind != Outcome::Done) {
            return o;
        }
        at = next;
    }
    return {};
}

Outcome runFill(const Program& p, detail::EngineChannel& engine)
{
    auto* dst = static_cast<UINT8*>(dmaAddrToVirt(p.fillDestination, p.fillSize));
    if (p.fillSize > kXorMaxTransfer || dst == nullptr) {
        return failure(kXorCauseAddressDecode, p.fillDestination);
    }
    UINT8 pattern[8];
    memcpy(pattern, &p.pattern, sizeof(pattern));
    for (UINT32 done = 0; done < p.fillSize; done += kStretchBytes) {
        if (!engine.proceed()) {
            return {Outcome::Stopped};
        }
        UINT32 end = std::min(p.fillSize, done + kStretchBytes);
        for (UINT32 i = done; i < end; ++i) {
            dst[i] = pattern[i % 8];
        }
    }
    return {};
}

Outcome run(const Program& p, detail::EngineChannel& engine)
{
    if (!engine.proceed()) {
        return {Outcome::Stopped};
    }
    if (p.failCause != kNoFault) {
        return failure(p.failCause, p.firstDescriptor);
    }
    return p.operation == kXorOperationMemInit ? runFill(p, engine) : runChain(p, engine);
}

void latch(Model& m, unsigned channel, int cause, std::vector<int>& vectors)
{
    Engine& e = m.engines[xorEngineOf(channel)];
    e.cause |= xorCauseBit(channel, cause);
    if ((e.mask & xorCauseBit(channel, cause)) == 0) {
        return;
    }
    vectors.push_back(xorIntVector(static_cast<int>(channel), cause));
    if (cause == kXorCauseEndOfChain) {
        vectors.push_back(xorCompletionLine(channel));
    }
}

std::vector<int> conclude(unsigned channel, const Outcome& outcome)
{
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Channel& c = m.channels[channel];
    Engine& e = m.engines[xorEngineOf(channel)];
    std::vector<int> vectors;
    switch (outcome.kind) {
    case Outcome::Stopped:
        latch(m, channel, kXorCauseStopped, vectors);
        break;
    case Outcome::Failed:
        e.errorCause = static_cast<UINT32>(outcome.cause);
        e.errorAddress = outcome.address;
        latch(m, channel, outcome.cause, vectors);
        break;
    case Outcome::Short:
        c.byteCount = outcome.bytesLeft | kXorBytesLeft;
        latch(m, channel, kXorCauseEndOfChain, vectors);
        break;
    case Outcome::Done:
        latch(m, channel, kXorCauseEndOfDescriptor, vectors);
        latch(m, channel, kXorCauseEndOfChain, vectors);
        break;
    }
    return vectors;
}

// The bytes a started operation moves, as far as a short one needs them
// counted: past kRunHereBytes, or past kRunHereDescriptors descriptors, the
// count stops there.
UINT64 bytesMoved(const Program& p)
{
    if (p.operation == kXorOperationMemInit) {
        return p.fillSize;
    }
    UINT64 total = 0;
    unsigned descriptors = 0;
    for (UINT32 at = p.firstDescriptor; at != 0 && total <= kRunHereBytes; ++descriptors) {
        const auto* d = static_cast<const XorDescriptorLayout*>(dmaAddrToVirt(at, kXorDescriptorHeadBytes));
        if (d == nullptr || descriptors == kRunHereDescriptors) {
            return kRunHereBytes + 1;
        }
        const unsigned sources = static_cast<unsigned>(__builtin_popcount(enabledSources(*d, p.operation)));
        total += static_cast<UINT64>(d->byteCount) * (sources + 1);
        at = d->next;
    }
    return total;
}

// Small enough to be held without an allocation of its own.
detail::EngineChannel::Transfer transferOf(unsigned channel)
{
    return [channel] {
        Channel& c = model().channels[channel];
        return conclude(channel, run(c.program, c.engine));
    };
}

// Called with the model's mutex held. A short operation is left for the
// writing task to run once the mutex is released (true); any other goes
// to the channel's thread.
bool startOperation(Model& m, unsigned channel)
{
    Channel& c = m.channels[channel];
    UINT64 pattern = (static_cast<UINT64>(c.initValueHigh) << 32) | c.initValueLow;
    c.program = {
        channel,     c.config & kXorOperationMask, c.next, c.memInitDestination, c.memInitSize, pattern, c.failCause,
        c.shortBytes};
    c.failCause = kNoFault;
    c.shortBytes = 0;
    if (bytesMoved(c.program) <= kRunHereBytes && c.engine.claim()) {
        return true;
    }
    c.engine.start(transferOf(channel));
    return false;
}

// The channel whose operation a start command leaves for the writing task
// to run.
std::optional<unsigned> activate(Model& m, unsigned channel, UINT32 command)
{
    Channel& c = m.channels[channel];
    if ((command & kXorStop) != 0) {
        c.engine.stop();
    } else if ((command & kXorPause) != 0) {
        c.engine.pause();
    } else if ((command & kXorRestart) != 0) {
        c.engine.resume();
    } else if ((command & kXorStart) != 0 && c.engine.state() == detail::EngineChannel::State::Idle &&
               startOperation(m, channel)) {
        return channel;
    }
    return std::nullopt;
}

UINT32 stateBits(Channel& c)
{
    switch (c.engine.state()) {
    case detail::EngineChannel::State::Active:
        return kXorStateActive;
    case detail::EngineChannel::State::Paused:
        return kXorStatePaused;
    default:
        return kXorStateIdle;
    }
}

void writeConfig(Channel& c, UINT32 value)
{
    c.config = value;
    if (c.engine.state() == detail::EngineChannel::State::Idle) {
        c.byteCount &= ~kXorBytesLeft;
    }
}

// Register offsets within an engine's window.
constexpr UINT32 kConfig = 0x00;
constexpr UINT32 kActivation = 0x10;
constexpr UINT32 kCause = 0x20;
constexpr UINT32 kMask = 0x24;
constexpr UINT32 kErrorCause = 0x28;
constexpr UINT32 kErrorAddress = 0x2C;
constexpr UINT32 kNext = 0x30;
constexpr UINT32 kCurrent = 0x38;
constexpr UINT32 kByteCount = 0x40;
constexpr UINT32 kFillDestination = 0x48;
constexpr UINT32 kFillSize = 0x50;
constexpr UINT32 kInitValues = 0x58;
constexpr UINT32 kOverride = 0x68;

// The per-channel register pair a word offset falls in: its local channel,
// or -1 for another word.
int pairChannel(UINT32 word, UINT32 pairOffset) { return word == pairOffset ? 0 : word == pairOffset + 4 ? 1 : -1; }

// A plain per-channel register at this word, or null.
UINT32* plainRegister(Channel* pair, UINT32 word)
{
    struct Plain {
        UINT32 offset;
        UINT32 Channel::*field;
    };
    static constexpr Plain kPlain[] = {{kNext, &Channel::next},
                                       {kCurrent, &Channel::currentDescriptor},
                                       {kByteCount, &Channel::byteCount},
                                       {kFillDestination, &Channel::memInitDestination},
                                       {kFillSize, &Channel::memInitSize},
                                       {kOverride, &Channel::override}};
    for (const Plain& plain : kPlain) {
        int local = pairChannel(word, plain.offset);
        if (local >= 0) {
            return &(pair[local].*plain.field);
        }
    }
    if (word >= kInitValues && word < kInitValues + 16) {
        Channel& c = pair[(word - kInitValues) / 8];
        return (word - kInitValues) % 8 == 0 ? &c.initValueLow : &c.initValueHigh;
    }
    return nullptr;
}

UINT32 readWord(Model& m, unsigned engine, UINT32 word)
{
    Channel* pair = &m.channels[2 * engine];
    Engine& e = m.engines[engine];
    if (UINT32* reg = plainRegister(pair, word)) {
        return *reg;
    }
    if (int local = pairChannel(word, kConfig); local >= 0) {
        return pair[local].config;
    }
    if (int local = pairChannel(word, kActivation); local >= 0) {
        return stateBits(pair[local]);
    }
    switch (word) {
    case kCause:
        return e.cause;
    case kMask:
        return e.mask;
    case kErrorCause:
        return e.errorCause;
    case kErrorAddress:
        return e.errorAddress;
    default:
        return 0;
    }
}

// The channel whose operation a start command leaves for the writing task
// to run.
std::optional<unsigned> writeWord(Model& m, unsigned engine, UINT32 word, UINT32 value)
{
    Channel* pair = &m.channels[2 * engine];
    Engine& e = m.engines[engine];
    if (word == kCurrent || word == kCurrent + 4) {
        return std::nullopt;
    }
    if (UINT32* reg = plainRegister(pair, word)) {
        *reg = value;
    } else if (int local = pairChannel(word, kConfig); local >= 0) {
        writeConfig(pair[local], value);
    } else if (int local = pairChannel(word, kActivation); local >= 0) {
        return activate(m, 2 * engine + local, value);
    } else if (word == kCause) {
        e.cause &= value;
    } else if (word == kMask) {
        e.mask = value;
    }
    return std::nullopt;
}

unsigned engineOf(void* context) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(context)); }

UINT32 readRegister(void* context, UINT32 offset, unsigned width)
{
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    return detail::laneRead(readWord(m, engineOf(context), offset & ~3u), offset, width);
}

void writeRegister(void* context, UINT32 offset, UINT32 value, unsigned width)
{
    Model& m = model();
    std::optional<unsigned> here;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        unsigned engine = engineOf(context);
        UINT32 word = offset & ~3u;
        UINT32 merged = width == 4 ? value : detail::laneMerge(readWord(m, engine, word), offset, value, width);
        here = writeWord(m, engine, word, merged);
    }
    if (here) {
        m.channels[*here].engine.runClaimed(transferOf(*here));
    }
}

Channel* knobChannel(unsigned channel) { return channel < kXorChannelCount ? &model().channels[channel] : nullptr; }

} // namespace

void xorEngineHold(unsigned channel, bool held)
{
    if (Channel* c = knobChannel(channel)) {
        c->engine.hold(held);
    }
}

void xorEngineFailNext(unsigned channel, int cause)
{
    std::lock_guard<std::mutex> lock(model().mutex);
    if (Channel* c = knobChannel(channel)) {
        c->failCause = cause;
    }
}

void xorEngineShortNext(unsigned channel, UINT32 bytesLeft)
{
    std::lock_guard<std::mutex> lock(model().mutex);
    if (Channel* c = knobChannel(channel)) {
        c->shortBytes = bytesLeft;
    }
}

void xorEngineReset()
{
    Model& m = model();
    for (Channel& c : m.channels) {
        c.engine.halt();
    }
    std::lock_guard<std::mutex> lock(m.mutex);
    for (Channel& c : m.channels) {
        c.config = c.next = c.currentDescriptor = c.byteCount = 0;
        c.memInitDestination = c.memInitSize = c.initValueLow = c.initValueHigh = c.override = 0;
        c.failCause = kNoFault;
        c.shortBytes = 0;
    }
    for (Engine& e : m.engines) {
        e = Engine{};
    }
}

namespace detail {
void xorEnginesAttach()
{
    for (unsigned engine = 0; engine < kXorEngineCount; ++engine) {
        regBusAttachBuiltin({"XOR engine", xorEngineBase(engine), kXorEngineWindowSize,
                             reinterpret_cast<void*>(static_cast<uintptr_t>(engine)), readRegister, writeRegister});
    }
}
} // namespace detail

} // namespace vx
