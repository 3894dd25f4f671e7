// The boot record that the event log receives at every start (platform,
// serial number, power and hibernation state, firmware version and the
// kernel's hibernation log) and the check that the serial number belongs
// to the platform the unit reports.
#pragma once

#include <string>
#include <string_view>

struct PlatformSerialCheck {
    bool match;
    // The platform name the boot line shows.
    std::string shown;
};

// The serial number's scheme ("QV" or "OX") and its platform code choose
// the name the unit must report; any other serial is a mismatch.
PlatformSerialCheck CheckPlatformSerial(std::string_view serial, std::string_view platform);
