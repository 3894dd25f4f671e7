#include "platform/board/driveBays.h"

#include <mutex>

#include "platform/board/boardDescription.h"
#include "platform/board/boardModels.h"
#include "platform/board/gpioPins.h"
#include "platform/board/i2cExpander.h"

namespace vx {
namespace {

constexpr int kMsataPresenceGpio = 56;
constexpr int kMsataPowerGpio = 66;
constexpr int kMaxBays = 9;

// A bay's two pins: on an expander (address, pin 0-15), or on SoC GPIO
// (address 0, the GPIO numbers).
struct Bay {
    UINT32 address;
    int power;
    int presence;
};

struct Backplane {
    int count;
    Bay bays[kMaxBays];
};

constexpr UINT32 kD = kI2cExpanderDrives;
constexpr Bay kMsata{0, kMsataPowerGpio, kMsataPresenceGpio};

// Power on port 0 of 0x23, presence on the same bits of port 1.
constexpr Bay drive(int bit) { return {kD, bit, 8 + bit}; }

constexpr Backplane kFiveSlot{5, {drive(3), drive(2), drive(1), drive(0), drive(4)}};
constexpr Backplane kFiveSlotMsata{6, {drive(3), drive(2), drive(1), drive(0), drive(4), kMsata}};
constexpr Backplane kNubo{5, {drive(0), drive(1), drive(3), drive(2), kMsata}};
constexpr Backplane kMirosk{4, {drive(2), drive(1), drive(0), drive(4)}};
constexpr Backplane kEightSlot{8, {drive(0), drive(1), drive(2), drive(3), drive(4), drive(5), drive(6), drive(7)}};
constexpr Backplane kPixol{
    9, {drive(0), drive(1), drive(2), drive(3), drive(4), drive(5), drive(6), drive(7), {kI2cExpanderBackSlot, 2, 3}}};

const Backplane& backplaneOf(int boardType)
{
    switch (boardType) {
    case 0:
    case 2:
    case 9:
        return kFiveSlotMsata;
    case 1:
        return kNubo;
    case 3:
    case 4:
        return kEightSlot;
    case 5:
        return kMirosk;
    case 7:
        return kPixol;
    default:
        return kFiveSlot;
    }
}

const Backplane& backplane() { return backplaneOf(boardType()); }

const Bay* bayOf(int slot)
{
    const Backplane& b = backplane();
    return slot >= 0 && slot < b.count ? &b.bays[slot] : nullptr;
}

void presenceSet(const Bay& bay, bool present)
{
    if (bay.address == 0) {
        gpioInputSet(bay.presence, !present);
    } else {
        i2cExpanderInputSet(bay.address, bay.presence, !present);
    }
}

STATUS presenceSet(int slot, bool present)
{
    const Bay* bay = bayOf(slot);
    if (bay == nullptr) {
        return ERROR;
    }
    presenceSet(*bay, present);
    return OK;
}

bool imageExists(int slot)
{
    char path[kBoardPathMax];
    return boardSlotImagePath(slot, path, sizeof path) == OK;
}

} // namespace

int driveBayCount() { return backplane().count; }

int driveBayCountOf(int boardType) { return backplaneOf(boardType).count; }

BOOL driveBayPresent(int slot)
{
    const Bay* bay = bayOf(slot);
    if (bay == nullptr) {
        return FALSE;
    }
    bool presence = bay->address == 0 ? gpioInputGet(bay->presence) : i2cExpanderInputGet(bay->address, bay->presence);
    return presence ? FALSE : TRUE;
}

BOOL driveBayPowered(int slot)
{
    const Bay* bay = bayOf(slot);
    if (bay == nullptr) {
        return FALSE;
    }
    bool power = bay->address == 0 ? gpioOutputGet(bay->power) : i2cExpanderOutputGet(bay->address, bay->power);
    return power ? TRUE : FALSE;
}

// Every power pin any backplane uses is watched; the board type of the
// moment says which bay a pin belongs to.
void driveBayPowerWatch(std::function<void(int slot, bool powered)> watcher)
{
    auto tellBayOf = [watcher](UINT32 address, int pin) {
        return [watcher, address, pin](bool level) {
            const Backplane& b = backplane();
            for (int slot = 0; slot < b.count; ++slot) {
                if (b.bays[slot].address == address && b.bays[slot].power == pin) {
                    watcher(slot, level);
                }
            }
        };
    };
    for (int pin = 0; pin < 8; ++pin) {
        i2cExpanderOutputWatch(kD, pin, tellBayOf(kD, pin));
    }
    const Bay& back = kPixol.bays[8];
    i2cExpanderOutputWatch(back.address, back.power, tellBayOf(back.address, back.power));
    gpioOutputWatch(kMsata.power, tellBayOf(kMsata.address, kMsata.power));
}

STATUS driveBayInsert(int slot) { return presenceSet(slot, true); }
STATUS driveBayPull(int slot) { return presenceSet(slot, false); }

namespace {

struct Settled {
    std::mutex mutex;
    bool done = false; // presence set from the state folder at least once
};

Settled& settled()
{
    static auto* s = new Settled;
    return *s;
}

void presenceFromStateFolder()
{
    const Backplane& b = backplane();
    for (int slot = 0; slot < b.count; ++slot) {
        presenceSet(b.bays[slot], imageExists(slot));
    }
}

} // namespace

void driveBaysReset()
{
    Settled& s = settled();
    std::lock_guard<std::mutex> lock(s.mutex);
    presenceFromStateFolder();
    s.done = true;
}

void boardPinsReset()
{
    gpioPinsReset();
    driveBaysReset();
    i2cExpandersReset();
}

namespace detail {
// Both the register bus and the TWSI bus attach the bays, whichever the
// firmware reaches first; a test that set presence itself keeps it.
void driveBaysAttach()
{
    Settled& s = settled();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.done) {
        presenceFromStateFolder();
        i2cExpandersReset(); // powered up with these drives in: no change to report
        s.done = true;
    }
}
} // namespace detail

} // namespace vx
