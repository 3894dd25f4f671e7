// The booted default unit of a benchmark run: a fresh state folder, the
// unit started on it and a host enumerated on its cable socket. The power
// is cut when it goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/host/UsbHost.h"
#include "tests/system/Appliance.h"

namespace benchusb {

class BootedUsbUnit {
public:
    BootedUsbUnit();
    ~BootedUsbUnit();
    BootedUsbUnit(const BootedUsbUnit&) = delete;
    BootedUsbUnit& operator=(const BootedUsbUnit&) = delete;

    // Started and enumerated; else why() says what did not come.
    bool booted() const { return mBooted; }
    std::string& why() { return mWhy; }
    const std::filesystem::path& state() const { return mState; }
    systemtest::Appliance& appliance() { return *mAppliance; }
    host::UsbHost& usb() { return *mHost; }
    const host::UsbDeviceInfo& info() const { return mInfo; }

    // The console's text from `first` to the end of `last` of `line`'s
    // reply, or empty (why() set) when they do not come.
    std::string ask(const std::string& line, const char* first, const char* last,
                    std::chrono::seconds limit = systemtest::Appliance::kBootLimit);

private:
    bool enumerated();

    std::filesystem::path mState;
    std::unique_ptr<systemtest::Appliance> mAppliance;
    std::unique_ptr<host::UsbHost> mHost;
    host::UsbDeviceInfo mInfo;
    std::string mWhy;
    bool mBooted = false;
};

} // namespace benchusb
