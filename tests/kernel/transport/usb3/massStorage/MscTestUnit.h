// The mass-storage function over the scripted controller, brought up once
// per test program (the function initialises once per process): the
// kernel channel, the target layer, the controller, the function, and the
// storage process's ends of the rings answered in memory. Each test gets the
// device freshly configured after a bus reset at high speed.
#pragma once

#include "platform/host/BotInitiator.h"
#include "tests/support/usb3/RingResponder.h"
#include "tests/support/usb3/ScriptedTcd.h"

namespace msctest {

// The LUNs the process publishes (0 to kPublishedLuns - 1), each of
// kLunBlocks blocks.
constexpr UINT32 kPublishedLuns = 2;
constexpr UINT64 kLunBlocks = 4096;

class Unit {
public:
    Unit();
    usb3test::ScriptedTcd& controller() { return mTcd; }
    usb3test::RingResponder& responder() { return mResponder; }
    host::BotInitiator& bot() { return mBot; }
    // Bus reset, address, configuration 1: the CBW armed.
    void configure();

private:
    usb3test::ScriptedTcd mTcd;
    usb3test::RingResponder mResponder;
    host::BotInitiator mBot;
};

// The unit, configured afresh for the calling test.
Unit& unit();

} // namespace msctest
