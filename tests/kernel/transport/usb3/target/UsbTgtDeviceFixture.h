// A device as the host meets it: the layer, the scripted controller on
// the bus and one function of the mass-storage function's shape attached,
// with the host's control requests to it.
#pragma once

#include <gtest/gtest.h>
#include <vector>

#include "kernel/transport/usb3/target/usbTgt.h"
#include "tests/kernel/transport/usb3/target/TestFunctionDriver.h"

namespace usbtgttest {

class UsbTgtDeviceTest : public UsbTgtOverScriptedTcd {
protected:
    void SetUp() override
    {
        UsbTgtOverScriptedTcd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        probe = &function(kMassStorage, "usbTgtProbe");
        ASSERT_EQ(probe->add(), OK);
        ASSERT_EQ(usbTgtTcdSoftConnect(tcd(), TRUE), OK);
    }

    host::UsbTransfer request(UINT8 requestType, UINT8 bRequest, UINT16 value, UINT16 index, UINT16 length,
                              UINT8* data = nullptr)
    {
        std::vector<UINT8> scratch;
        if (data == nullptr) {
            scratch.resize(length);
            data = scratch.data();
        }
        return mTcd->control({requestType, bRequest, value, index, length}, data);
    }

    // Reset at a speed and SET_ADDRESS: the device is addressed, not
    // configured.
    void enumerate(host::UsbSpeed speed)
    {
        ASSERT_EQ(mTcd->busReset(speed), host::UsbResult::Ok);
        ASSERT_EQ(request(0x00, USB_REQ_SET_ADDRESS, 5, 0, 0).result, host::UsbResult::Ok);
    }

    void configure() { ASSERT_EQ(request(0x00, USB_REQ_SET_CONFIGURATION, 1, 0, 0).result, host::UsbResult::Ok); }

    std::vector<UINT8> descriptor(UINT8 type, UINT8 index, UINT16 length, UINT16 langId = 0)
    {
        std::vector<UINT8> bytes(length);
        host::UsbTransfer t =
            request(0x80, USB_REQ_GET_DESCRIPTOR, static_cast<UINT16>(type << 8 | index), langId, length, bytes.data());
        EXPECT_EQ(t.result, host::UsbResult::Ok) << "descriptor type " << int(type) << " index " << int(index);
        bytes.resize(t.result == host::UsbResult::Ok ? t.actual : 0);
        return bytes;
    }

    // The controller ioctls of a code sent so far.
    std::vector<usb3test::ScriptedIoctl> ioctlsOf(int code) const
    {
        std::vector<usb3test::ScriptedIoctl> found;
        for (const usb3test::ScriptedIoctl& ioctl : mTcd->ioctls()) {
            if (ioctl.code == code) {
                found.push_back(ioctl);
            }
        }
        return found;
    }

    TestFunction* probe = nullptr;
};

inline UINT16 le16(const std::vector<UINT8>& bytes, size_t at)
{
    return static_cast<UINT16>(bytes.at(at) | bytes.at(at + 1) << 8);
}

} // namespace usbtgttest
