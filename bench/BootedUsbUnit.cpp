/*
 * Boots a unit on a fresh state folder and brings a USB host up on its cable socket, keeping the
 * first failure's reason in mWhy. The constructor does both in turn, and ask() then uses the
 * console for one command at a time.
 */
#include "bench/BootedUsbUnit.h"

#include <cstring>

#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace benchusb {

namespace fs = std::filesystem;
using systemtest::Appliance;

BootedUsbUnit::BootedUsbUnit() : mState(fs::path(teststate::makeTempFolder("bench")) / "unit")
{
    fs::create_directories(mState);
    mAppliance = std::make_unique<Appliance>(mState.string());
    // The host is tried only after the start-up text has appeared; without it mHost stays null.
    mBooted = mAppliance->expectInOrder({systemtest::kStartupEnd}, &mWhy) && enumerated();
}

BootedUsbUnit::~BootedUsbUnit()
{
    if (mHost != nullptr) {
        mHost->unplug();
    }
    (void)mAppliance->cutPower();
}

bool BootedUsbUnit::enumerated()
{
    const std::string cable = (mState / "usb.sock").string();
    const bool served = testwait::eventually(
        [&] {
            // Each retry replaces the host with a new connection.
            mHost = host::UsbHost::connect(cable);
            return mHost != nullptr && mHost->plug() == host::UsbResult::Ok &&
                   mHost->enumerate(&mInfo) == host::UsbResult::Ok;
        },
        Appliance::kBootLimit);
    if (!served) {
        mWhy = "no host enumerated the unit: " + (mHost != nullptr ? mHost->failure() : cable);
    }
    return served;
}

std::string BootedUsbUnit::ask(const std::string& line, const char* first, const char* last, std::chrono::seconds limit)
{
    // Skips earlier output, so an older reply with the same text cannot match.
    mAppliance->searchFrom(mAppliance->console().size());
    mAppliance->type(line);
    if (!mAppliance->expectInOrder({first}, &mWhy, limit)) {
        return "";
    }
    const size_t from = mAppliance->lastFound();
    if (!mAppliance->expectInOrder({last}, &mWhy, limit)) {
        return "";
    }
    // With `first` found at 100 and a two-character `last` at 140, the reply is the 42 characters
    // from 100.
    const size_t end = mAppliance->lastFound() + std::strlen(last);
    return mAppliance->console().substr(from, end - from);
}

} // namespace benchusb
