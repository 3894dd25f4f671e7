#include "platform/board/gpioPins.h"

#include <mutex>
#include <vector>

#include "platform/board/boardModels.h"
#include "platform/board/pinWatchers.h"
#include "platform/board/socIntConnect.h"
#include "platform/vx/intLib.h"

namespace vx {
namespace {

constexpr UINT32 kGroupPins[kGpioGroups] = {0xFFFFFFFF, 0xFFFFFFFF, 0x00000007};

// Inputs at rest: no drive change (29), no PMU panic (32), no mSATA module
// (56), PCIe out of reset (62), clear-disk button released (65).
constexpr UINT32 kRestInputs[kGpioGroups] = {0x20000000, 0x41000001, 0x00000002};

struct Group {
    UINT32 dataOut = 0;
    UINT32 outputEnable = 0xFFFFFFFF;
    UINT32 blink = 0;
    UINT32 polarity = 0;
    UINT32 edgeMask = 0;
    UINT32 levelMask = 0;
    UINT32 inputs;
    UINT32 causeSeen = 0; // the cause levels last given to the vectors

    explicit Group(UINT32 restInputs = 0) : inputs(restInputs) {}

    UINT32 outputs() const { return dataOut & ~outputEnable; }
    UINT32 levels() const { return (inputs & outputEnable) | outputs(); }
    UINT32 dataIn() const { return levels() ^ polarity; }
    UINT32 cause() const { return dataIn(); }
};

struct Pins {
    std::mutex mutex; // guards the groups; taken inside interrupt routines
    Group groups[kGpioGroups] = {Group(kRestInputs[0]), Group(kRestInputs[1]), Group(kRestInputs[2])};
    detail::PinWatchers watchers{kGppPins};
};

Pins& pins()
{
    static auto* p = new Pins;
    return *p;
}

bool validPin(int pin) { return pin >= 0 && pin < kGppPins; }
UINT32 bitOf(int pin) { return 1u << (pin % 32); }

// Gives every changed cause level to its vector. Called holding the mutex:
// the interrupt controller's own lock is never held while it calls into a
// model.
void updateCauses(Group& g, UINT32 group)
{
    UINT32 cause = g.cause() & kGroupPins[group];
    UINT32 changed = cause ^ g.causeSeen;
    g.causeSeen = cause;
    for (int bit = 0; changed != 0; ++bit, changed >>= 1) {
        if ((changed & 1) != 0) {
            intLevelLatch(gppIntVector(static_cast<int>(group) * 32 + bit), (cause >> bit) & 1 ? TRUE : FALSE);
        }
    }
}

std::vector<bool> outputLevels(Pins& p)
{
    std::vector<bool> levels(kGppPins);
    std::lock_guard<std::mutex> lock(p.mutex);
    for (int pin = 0; pin < kGppPins; ++pin) {
        levels[pin] = (p.groups[pin / 32].outputs() & bitOf(pin)) != 0;
    }
    return levels;
}

void tellWatchers()
{
    Pins& p = pins();
    p.watchers.tell([&p] { return outputLevels(p); });
}

UINT32* writable(Group& g, UINT32 offset)
{
    switch (offset) {
    case kGpioDataOut:
        return &g.dataOut;
    case kGpioOutputEnable:
        return &g.outputEnable;
    case kGpioBlink:
        return &g.blink;
    case kGpioPolarity:
        return &g.polarity;
    case kGpioEdgeMask:
        return &g.edgeMask;
    case kGpioLevelMask:
        return &g.levelMask;
    default:
        return nullptr;
    }
}

UINT32 readWord(Group& g, UINT32 offset)
{
    if (offset == kGpioDataIn) {
        return g.dataIn();
    }
    if (offset == kGpioCause) {
        return g.cause();
    }
    UINT32* reg = writable(g, offset);
    return reg != nullptr ? *reg : 0;
}

void writeWord(Group& g, UINT32 group, UINT32 offset, UINT32 value)
{
    UINT32 address = gpioRegister(group, offset);
    if (address == gpioOutputEnableSet(group)) {
        g.outputEnable |= value;
    } else if (address == gpioOutputEnableClear(group)) {
        g.outputEnable &= ~value;
    } else if (address == gpioDataOutSet(group)) {
        g.dataOut |= value;
    } else if (address == gpioDataOutClear(group)) {
        g.dataOut &= ~value;
    } else if (UINT32* reg = writable(g, offset)) {
        *reg = value;
    }
}

UINT32 laneMask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1; }

UINT32 readRegister(void*, UINT32 offset, unsigned width)
{
    Pins& p = pins();
    std::lock_guard<std::mutex> lock(p.mutex);
    UINT32 group = offset / kGpioGroupStride;
    UINT32 word = readWord(p.groups[group], offset % kGpioGroupStride & ~3u);
    return (word >> ((offset % 4) * 8)) & laneMask(width);
}

// A narrow write merges into the word (the set/clear forms take only the
// lanes written).
void writeRegister(void*, UINT32 offset, UINT32 value, unsigned width)
{
    Pins& p = pins();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        UINT32 group = offset / kGpioGroupStride;
        UINT32 wordOffset = offset % kGpioGroupStride & ~3u;
        Group& g = p.groups[group];
        unsigned shift = (offset % 4) * 8;
        UINT32 mask = laneMask(width) << shift;
        UINT32 old = readWord(g, wordOffset);
        bool setClear = gpioRegister(group, wordOffset) >= gpioOutputEnableSet(group) &&
                        gpioRegister(group, wordOffset) <= gpioDataOutClear(group);
        UINT32 word = setClear ? (value << shift) & mask : (old & ~mask) | ((value << shift) & mask);
        writeWord(g, group, wordOffset, word);
        updateCauses(g, group);
    }
    tellWatchers();
}

} // namespace

void gpioInputSet(int pin, bool level)
{
    if (!validPin(pin)) {
        return;
    }
    Pins& p = pins();
    std::lock_guard<std::mutex> lock(p.mutex);
    Group& g = p.groups[pin / 32];
    g.inputs = level ? g.inputs | bitOf(pin) : g.inputs & ~bitOf(pin);
    updateCauses(g, static_cast<UINT32>(pin / 32));
}

bool gpioInputGet(int pin)
{
    if (!validPin(pin)) {
        return false;
    }
    Pins& p = pins();
    std::lock_guard<std::mutex> lock(p.mutex);
    return (p.groups[pin / 32].inputs & bitOf(pin)) != 0;
}

bool gpioOutputGet(int pin)
{
    if (!validPin(pin)) {
        return false;
    }
    Pins& p = pins();
    std::lock_guard<std::mutex> lock(p.mutex);
    return (p.groups[pin / 32].outputs() & bitOf(pin)) != 0;
}

void gpioOutputWatch(int pin, std::function<void(bool level)> watcher) { pins().watchers.add(pin, std::move(watcher)); }

void gpioPinsReset()
{
    Pins& p = pins();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        for (UINT32 group = 0; group < kGpioGroups; ++group) {
            Group& g = p.groups[group];
            UINT32 causeSeen = g.causeSeen;
            g = Group(kRestInputs[group]);
            g.causeSeen = causeSeen;
            updateCauses(g, group);
        }
    }
    tellWatchers();
}

namespace detail {
void gpioPinsAttach()
{
    {
        Pins& p = pins();
        std::lock_guard<std::mutex> lock(p.mutex);
        for (UINT32 group = 0; group < kGpioGroups; ++group) {
            updateCauses(p.groups[group], group);
        }
    }
    regBusAttachBuiltin({"GPIO", kGpioBase, kGpioGroupStride * kGpioGroups, nullptr, readRegister, writeRegister});
}
} // namespace detail

} // namespace vx
