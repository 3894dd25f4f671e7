#include "platform/board/i2cExpander.h"

#include <mutex>

#include "platform/board/boardModels.h"
#include "platform/board/gpioPins.h"
#include "platform/board/pinWatchers.h"
#include "platform/board/twsiBus.h"

namespace vx {
namespace {

constexpr UINT8 kCommands = 8;

struct Expander {
    UINT32 address;
    bool interruptWired; // its interrupt output reaches GPIO 29
    UINT16 driven = 0xFFFF;
    UINT16 output = 0xFFFF;
    UINT16 polarity = 0;
    UINT16 config = 0xFFFF;
    UINT16 lastRead = 0xFFFF; // the pin levels as each port was last read
    UINT8 command = 0;
    detail::PinWatchers watchers{kI2cExpanderPins};

    UINT16 levels() const { return static_cast<UINT16>((driven & config) | (output & ~config)); }
    bool interruptAsserted() const { return ((levels() ^ lastRead) & config) != 0; }
};

struct Expanders {
    std::mutex mutex; // guards every expander's registers
    Expander parts[3] = {{kI2cExpanderLeds, false}, {kI2cExpanderBackSlot, true}, {kI2cExpanderDrives, true}};
};

Expanders& expanders()
{
    static auto* e = new Expanders;
    return *e;
}

Expander* find(UINT32 address)
{
    for (Expander& part : expanders().parts) {
        if (part.address == address) {
            return &part;
        }
    }
    return nullptr;
}

bool validPin(int pin) { return pin >= 0 && pin < kI2cExpanderPins; }

// The wired interrupt outputs pull GPIO 29 low while any is asserted.
// Called holding the mutex.
void updateInterruptLine()
{
    bool asserted = false;
    for (const Expander& part : expanders().parts) {
        asserted = asserted || (part.interruptWired && part.interruptAsserted());
    }
    gpioInputSet(kI2cExpanderIntGpio, !asserted);
}

UINT8 portByte(UINT16 word, unsigned port) { return static_cast<UINT8>(word >> (8 * port)); }

void setPortByte(UINT16* word, unsigned port, UINT8 value)
{
    *word = static_cast<UINT16>((*word & ~(0xFF << (8 * port))) | (value << (8 * port)));
}

UINT8 readCommand(Expander& e, UINT8 command)
{
    unsigned port = command & 1;
    switch (command & ~1) {
    case kI2cExpanderInput: {
        UINT16 levels = e.levels();
        setPortByte(&e.lastRead, port, portByte(levels, port));
        return portByte(levels ^ e.polarity, port);
    }
    case kI2cExpanderOutput:
        return portByte(e.output, port);
    case kI2cExpanderPolarity:
        return portByte(e.polarity, port);
    default:
        return portByte(e.config, port);
    }
}

void writeCommand(Expander& e, UINT8 command, UINT8 value)
{
    unsigned port = command & 1;
    switch (command & ~1) {
    case kI2cExpanderOutput:
        setPortByte(&e.output, port, value);
        break;
    case kI2cExpanderPolarity:
        setPortByte(&e.polarity, port, value);
        break;
    case kI2cExpanderConfig:
        setPortByte(&e.config, port, value);
        break;
    default:
        break; // the input registers are read-only
    }
}

// Within a pair: the next byte goes to the other register.
UINT8 nextCommand(UINT8 command) { return command ^ 1; }

UINT8 startCommand(const Expander& e, const MV_TWSI_SLAVE* slave)
{
    return slave->validOffset ? static_cast<UINT8>(slave->offset % kCommands) : e.command;
}

std::vector<bool> outputLevels(UINT32 address)
{
    std::vector<bool> levels(kI2cExpanderPins);
    std::lock_guard<std::mutex> lock(expanders().mutex);
    UINT16 word = find(address)->levels();
    for (int pin = 0; pin < kI2cExpanderPins; ++pin) {
        levels[pin] = ((word >> pin) & 1) != 0;
    }
    return levels;
}

void tellWatchers(Expander& e)
{
    UINT32 address = e.address;
    e.watchers.tell([address] { return outputLevels(address); });
}

BOOL readBytes(void*, UINT32 address, const MV_TWSI_SLAVE* slave, UINT8* data, UINT32 size)
{
    Expander* e = find(address);
    std::lock_guard<std::mutex> lock(expanders().mutex);
    UINT8 command = startCommand(*e, slave);
    for (UINT32 i = 0; i < size; ++i) {
        data[i] = readCommand(*e, command);
        command = nextCommand(command);
    }
    e->command = command;
    updateInterruptLine();
    return TRUE;
}

BOOL writeBytes(void*, UINT32 address, const MV_TWSI_SLAVE* slave, const UINT8* data, UINT32 size)
{
    Expander* e = find(address);
    {
        std::lock_guard<std::mutex> lock(expanders().mutex);
        UINT8 command = startCommand(*e, slave);
        for (UINT32 i = 0; i < size; ++i) {
            writeCommand(*e, command, data[i]);
            command = nextCommand(command);
        }
        e->command = command;
        updateInterruptLine();
    }
    tellWatchers(*e);
    return TRUE;
}

} // namespace

void i2cExpanderInputSet(UINT32 address, int pin, bool level)
{
    Expander* e = find(address);
    if (e == nullptr || !validPin(pin)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(expanders().mutex);
        UINT16 bit = static_cast<UINT16>(1u << pin);
        e->driven = static_cast<UINT16>(level ? e->driven | bit : e->driven & ~bit);
        updateInterruptLine();
    }
    tellWatchers(*e); // an input pin's level is what it reads as driven
}

bool i2cExpanderInputGet(UINT32 address, int pin)
{
    Expander* e = find(address);
    if (e == nullptr || !validPin(pin)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(expanders().mutex);
    return ((e->driven >> pin) & 1) != 0;
}

bool i2cExpanderOutputGet(UINT32 address, int pin)
{
    Expander* e = find(address);
    if (e == nullptr || !validPin(pin)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(expanders().mutex);
    return ((e->levels() >> pin) & 1) != 0;
}

void i2cExpanderOutputWatch(UINT32 address, int pin, std::function<void(bool level)> watcher)
{
    Expander* e = find(address);
    if (e != nullptr) {
        e->watchers.add(pin, std::move(watcher));
    }
}

void i2cExpandersReset()
{
    {
        std::lock_guard<std::mutex> lock(expanders().mutex);
        for (Expander& e : expanders().parts) {
            e.output = 0xFFFF;
            e.polarity = 0;
            e.config = 0xFFFF;
            e.command = 0;
            e.lastRead = e.levels();
        }
        updateInterruptLine();
    }
    for (Expander& e : expanders().parts) {
        tellWatchers(e);
    }
}

namespace detail {
void i2cExpandersAttach()
{
    for (Expander& e : expanders().parts) {
        e.watchers.settle(outputLevels(e.address));
        twsiDeviceAttachBuiltin(kI2cExpanderChannel, ADDR7_BIT, e.address, 1,
                                {"I2C expander", nullptr, readBytes, writeBytes});
    }
}
} // namespace detail

} // namespace vx
