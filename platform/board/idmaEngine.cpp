#include "platform/board/idmaEngine.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/board/boardModels.h"
#include "platform/board/engineChannel.h"
#include "platform/board/regLanes.h"
#include "platform/board/socIntConnect.h"
#include "platform/vx/physMem.h"

namespace vx {
namespace {

// Data moves in pieces of this size, with a check-in between pieces.
constexpr UINT32 kPieceBytes = 0x10000;
constexpr int kNoFault = -1;

struct Channel {
    UINT32 byteCount = 0;
    UINT32 source = 0;
    UINT32 destination = 0;
    UINT32 next = 0;
    UINT32 controlLow = 0;
    UINT32 controlHigh = 0;
    UINT32 currentDescriptor = 0;
    int failCause = kNoFault;
    UINT32 shortBytes = 0;
    detail::EngineChannel engine;
};

struct Model {
    std::mutex mutex;
    Channel channels[kIdmaChannelCount];
    UINT32 cause = 0;
    UINT32 mask = 0xFFFFFFFF;
    UINT32 errorAddress = 0;
    UINT32 errorSelect = 0;
};

Model& model()
{
    static Model* m = new Model;
    return *m;
}

// One block of a transfer, from the registers or from a descriptor.
struct Block {
    UINT32 source;
    UINT32 destination;
    UINT32 bytes;
};

// What a started transfer works from, taken when it starts.
struct Program {
    unsigned channel;
    UINT32 control;
    Block first;
    UINT32 next;
    bool fetchFirst;
    int failCause;
    UINT32 shortBytes;
};

// How a transfer ended.
struct Outcome {
    enum Kind { Done, Short, Failed, Stopped } kind = Done;
    int cause = kIdmaCauseCompletion;
    UINT32 address = 0;
    UINT32 bytesLeft = 0;
};

Outcome failure(int cause, UINT32 address) { return {Outcome::Failed, cause, address, 0}; }

// Resolves a block's memory: a held end covers one burst only.
bool resolve(const Block& block, UINT32 control, char*& src, char*& dst, UINT32& badAddress)
{
    UINT32 srcBurst = idmaBurstBytes((control & kIdmaSrcBurstMask) >> kIdmaSrcBurstShift);
    UINT32 dstBurst = idmaBurstBytes(control & kIdmaDstBurstMask);
    UINT32 srcSpan = (control & kIdmaSrcHold) != 0 ? srcBurst : block.bytes;
    UINT32 dstSpan = (control & kIdmaDstHold) != 0 ? dstBurst : block.bytes;
    src = static_cast<char*>(dmaAddrToVirt(block.source, srcSpan));
    dst = static_cast<char*>(dmaAddrToVirt(block.destination, dstSpan));
    badAddress = src == nullptr ? block.source : block.destination;
    return src != nullptr && dst != nullptr;
}

void movePiece(char* src, char* dst, UINT32 done, UINT32 bytes, UINT32 control)
{
    UINT32 srcBurst = idmaBurstBytes((control & kIdmaSrcBurstMask) >> kIdmaSrcBurstShift);
    UINT32 dstBurst = idmaBurstBytes(control & kIdmaDstBurstMask);
    bool srcHold = (control & kIdmaSrcHold) != 0;
    bool dstHold = (control & kIdmaDstHold) != 0;
    if (!srcHold && !dstHold) {
        memmove(dst + done, src + done, bytes);
        return;
    }
    for (UINT32 i = done; i < done + bytes; ++i) {
        dst[dstHold ? i % dstBurst : i] = src[srcHold ? i % srcBurst : i];
    }
}

// Moves `bytes` of the block (all of it, or less for a short transfer).
Outcome moveBlock(const Block& block, UINT32 bytes, UINT32 control, detail::EngineChannel& engine)
{
    char* src = nullptr;
    char* dst = nullptr;
    UINT32 bad = 0;
    if (!resolve(block, control, src, dst, bad)) {
        return failure(kIdmaCauseAddressMiss, bad);
    }
    for (UINT32 done = 0; done < bytes; done += kPieceBytes) {
        if (!engine.proceed()) {
            return {Outcome::Stopped};
        }
        movePiece(src, dst, done, std::min(kPieceBytes, bytes - done), control);
    }
    return {};
}

bool fetchDescriptor(UINT32 address, Block& block, UINT32& next)
{
    auto* d = static_cast<const IdmaDescriptorLayout*>(dmaAddrToVirt(address, sizeof(IdmaDescriptorLayout)));
    if (d == nullptr) {
        return false;
    }
    block = {d->source, d->destination, d->byteCount & kIdmaByteCountMask};
    next = d->next;
    return true;
}

void noteDescriptor(unsigned channel, UINT32 address)
{
    std::lock_guard<std::mutex> lock(model().mutex);
    model().channels[channel].currentDescriptor = address;
}

Outcome run(const Program& p, detail::EngineChannel& engine)
{
    if (!engine.proceed()) {
        return {Outcome::Stopped};
    }
    if (p.failCause != kNoFault) {
        return failure(p.failCause, p.first.source);
    }
    Block block = p.first;
    UINT32 next = p.next;
    bool fetch = p.fetchFirst;
    for (;;) {
        if (fetch) {
            UINT32 at = next;
            if (!fetchDescriptor(at, block, next)) {
                return failure(kIdmaCauseAddressMiss, at);
            }
            noteDescriptor(p.channel, at);
        }
        if (p.shortBytes != 0) {
            UINT32 left = std::min(p.shortBytes, block.bytes);
            Outcome moved = moveBlock(block, block.bytes - left, p.control, engine);
            return moved.kind == Outcome::Done ? Outcome{Outcome::Short, kIdmaCauseCompletion, 0, left} : moved;
        }
        Outcome moved = moveBlock(block, block.bytes, p.control, engine);
        if (moved.kind != Outcome::Done || (p.control & kIdmaNonChainMode) != 0 || next == 0) {
            return moved;
        }
        fetch = true;
    }
}

void latch(Model& m, unsigned channel, int cause, std::vector<int>& vectors)
{
    m.cause |= idmaCauseBit(channel, cause);
    if ((m.mask & idmaCauseBit(channel, cause)) == 0) {
        return;
    }
    vectors.push_back(idmaIntVector(static_cast<int>(channel), cause));
    if (cause == kIdmaCauseCompletion) {
        vectors.push_back(idmaCompletionLine(channel));
    }
}

// Records how the transfer ended; returns the vectors that announce it.
std::vector<int> conclude(unsigned channel, const Outcome& outcome)
{
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Channel& c = m.channels[channel];
    c.controlLow &= ~(kIdmaChanEnable | kIdmaFetchNextDesc);
    std::vector<int> vectors;
    switch (outcome.kind) {
    case Outcome::Stopped:
        break;
    case Outcome::Failed:
        m.errorAddress = outcome.address;
        m.errorSelect = static_cast<UINT32>(outcome.cause);
        latch(m, channel, outcome.cause, vectors);
        break;
    case Outcome::Short:
        c.byteCount = outcome.bytesLeft | kIdmaBytesLeft;
        latch(m, channel, kIdmaCauseCompletion, vectors);
        latch(m, channel, kIdmaCauseEndOfTransfer, vectors);
        break;
    case Outcome::Done:
        c.byteCount = 0;
        latch(m, channel, kIdmaCauseCompletion, vectors);
        latch(m, channel, kIdmaCauseEndOfTransfer, vectors);
        break;
    }
    return vectors;
}

// Called with the model's mutex held.
void startTransfer(Model& m, unsigned channel)
{
    Channel& c = m.channels[channel];
    Program p{channel,
              c.controlLow,
              {c.source, c.destination, c.byteCount & kIdmaByteCountMask},
              c.next,
              (c.controlLow & kIdmaFetchNextDesc) != 0,
              c.failCause,
              c.shortBytes};
    c.failCause = kNoFault;
    c.shortBytes = 0;
    c.engine.start([p, &engine = c.engine] { return conclude(p.channel, run(p, engine)); });
}

void writeControlLow(Model& m, unsigned channel, UINT32 value)
{
    Channel& c = m.channels[channel];
    detail::EngineChannel::State state = c.engine.state();
    bool enableBefore = (c.controlLow & kIdmaChanEnable) != 0;
    c.controlLow = value & ~(kIdmaChanActive | kIdmaAbort);
    bool enableNow = (value & kIdmaChanEnable) != 0;
    if ((value & kIdmaAbort) != 0) {
        c.engine.stop();
        return;
    }
    if (state == detail::EngineChannel::State::Idle) {
        c.byteCount &= ~kIdmaBytesLeft;
        if (enableNow) {
            startTransfer(m, channel);
        }
    } else if (enableBefore && !enableNow) {
        c.engine.pause();
    } else if (!enableBefore && enableNow) {
        c.engine.resume();
    }
}

UINT32 controlLowView(Channel& c)
{
    bool busy = c.engine.state() != detail::EngineChannel::State::Idle;
    return c.controlLow | (busy ? kIdmaChanActive : 0);
}

constexpr UINT32 kControlLowOffset = 0x40;
constexpr UINT32 kControlHighOffset = 0x50;
constexpr UINT32 kCurrentDescriptorOffset = 0x70;
constexpr UINT32 kCauseOffset = 0xC0;
constexpr UINT32 kMaskOffset = 0xC4;
constexpr UINT32 kErrorAddressOffset = 0xC8;
constexpr UINT32 kErrorSelectOffset = 0xCC;

// The register a word offset names, or null for the unused words.
UINT32* transferRegister(Model& m, UINT32 word)
{
    if (word >= kControlLowOffset) {
        return nullptr;
    }
    Channel& c = m.channels[word / 0x10];
    UINT32* registers[] = {&c.byteCount, &c.source, &c.destination, &c.next};
    return registers[(word % 0x10) / 4];
}

unsigned channelOf(UINT32 word, UINT32 blockOffset) { return (word - blockOffset) / 4; }
bool inBlock(UINT32 word, UINT32 blockOffset)
{
    return word >= blockOffset && word < blockOffset + 4 * kIdmaChannelCount;
}

UINT32 readWord(Model& m, UINT32 word)
{
    if (UINT32* reg = transferRegister(m, word)) {
        return *reg;
    }
    if (inBlock(word, kControlLowOffset)) {
        return controlLowView(m.channels[channelOf(word, kControlLowOffset)]);
    }
    if (inBlock(word, kControlHighOffset)) {
        return m.channels[channelOf(word, kControlHighOffset)].controlHigh;
    }
    if (inBlock(word, kCurrentDescriptorOffset)) {
        return m.channels[channelOf(word, kCurrentDescriptorOffset)].currentDescriptor;
    }
    switch (word) {
    case kCauseOffset:
        return m.cause;
    case kMaskOffset:
        return m.mask;
    case kErrorAddressOffset:
        return m.errorAddress;
    case kErrorSelectOffset:
        return m.errorSelect;
    default:
        return 0;
    }
}

void writeWord(Model& m, UINT32 word, UINT32 value)
{
    if (UINT32* reg = transferRegister(m, word)) {
        *reg = reg == &m.channels[word / 0x10].byteCount ? value & kIdmaByteCountMask : value;
    } else if (inBlock(word, kControlLowOffset)) {
        writeControlLow(m, channelOf(word, kControlLowOffset), value);
    } else if (inBlock(word, kControlHighOffset)) {
        m.channels[channelOf(word, kControlHighOffset)].controlHigh = value;
    } else if (word == kCauseOffset) {
        m.cause &= value;
    } else if (word == kMaskOffset) {
        m.mask = value;
    }
}

UINT32 readRegister(void*, UINT32 offset, unsigned width)
{
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    return detail::laneRead(readWord(m, offset & ~3u), offset, width);
}

void writeRegister(void*, UINT32 offset, UINT32 value, unsigned width)
{
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    UINT32 word = offset & ~3u;
    UINT32 merged = width == 4 ? value : detail::laneMerge(readWord(m, word), offset, value, width);
    writeWord(m, word, merged);
}

Channel* knobChannel(unsigned channel) { return channel < kIdmaChannelCount ? &model().channels[channel] : nullptr; }

} // namespace

void idmaEngineHold(unsigned channel, bool held)
{
    if (Channel* c = knobChannel(channel)) {
        c->engine.hold(held);
    }
}

void idmaEngineFailNext(unsigned channel, int cause)
{
    std::lock_guard<std::mutex> lock(model().mutex);
    if (Channel* c = knobChannel(channel)) {
        c->failCause = cause;
    }
}

void idmaEngineShortNext(unsigned channel, UINT32 bytesLeft)
{
    std::lock_guard<std::mutex> lock(model().mutex);
    if (Channel* c = knobChannel(channel)) {
        c->shortBytes = bytesLeft;
    }
}

void idmaEngineReset()
{
    Model& m = model();
    for (Channel& c : m.channels) {
        c.engine.halt();
    }
    std::lock_guard<std::mutex> lock(m.mutex);
    for (Channel& c : m.channels) {
        c.byteCount = c.source = c.destination = c.next = 0;
        c.controlLow = c.controlHigh = c.currentDescriptor = 0;
        c.failCause = kNoFault;
        c.shortBytes = 0;
    }
    m.cause = 0;
    m.mask = 0xFFFFFFFF;
    m.errorAddress = m.errorSelect = 0;
}

namespace detail {
void idmaEngineAttach()
{
    regBusAttachBuiltin({"IDMA engine", kIdmaBase, kIdmaWindowSize, nullptr, readRegister, writeRegister});
}
} // namespace detail

} // namespace vx
