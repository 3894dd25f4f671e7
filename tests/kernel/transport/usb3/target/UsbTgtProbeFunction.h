// A function driver for the target layer's tests: one interface with the
// mass-storage function's descriptors, bound to "/usbTgt" unit 0, that
// records what the layer hands it (management events, feature, interface
// and configuration requests, class and vendor requests) and answers as a
// test scripts it. Callbacks run on the controller's task.
#pragma once

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtControl.h"
#include "tests/support/usb3/ScriptedTcd.h"

namespace usb3test {

// The context is kept as an integer, so a test can compare the value passed without following a
// pointer whose target may be gone by then.
struct ProbeNotification {
    UINT16 code;
    uintptr_t context;
};

// One request callback flattened into the fields of a setup packet, with the callback's name in
// front. Where a callback is not given a field, the recorder fills in a constant, so requests of
// different kinds compare the same way.
struct ProbeRequest {
    std::string callback;
    UINT8 requestType;
    UINT8 request;
    UINT16 value;
    UINT16 index;
    UINT16 length;
};

class ProbeFunction {
public:
    explicit ProbeFunction(const char* name = "usbTgtProbe") : mName(name) {}
    ~ProbeFunction() { remove(); }
    // Not copyable: the function is created with `this` as its callback parameter and with
    // pointers into this object's table and names. A copy would share mFunc, and both destructors
    // would destroy it.
    ProbeFunction(const ProbeFunction&) = delete;
    ProbeFunction& operator=(const ProbeFunction&) = delete;

    // Creates and adds the function; it is attached when its TCD is there.
    bool add()
    {
        // Value-initialized, so a field not assigned below is zero or null.
        usbtgt_func_info info{};
        // All three speeds are given the same SuperSpeed descriptor table, so this function
        // supplies no separate full-speed or high-speed set.
        info.ppFsFuncDescTable = gMscSuperSpeedDescHdr;
        info.ppHsFuncDescTable = gMscSuperSpeedDescHdr;
        info.ppSsFuncDescTable = gMscSuperSpeedDescHdr;
        info.pFuncCallbackTable = &mTable;
        info.pCallbackParam = this;
        info.pFuncSpecific = this;
        info.pFuncName = mName.data();
        info.pTcdName = mTcdName.data();
        info.uFuncUnit = 0;
        // The TCD name and unit together pick the controller, so both must match the scripted one
        // for the function to attach.
        info.uTcdUnit = kScriptedTcdUnit;
        info.uConfigToBind = 1;
        mFunc = usbTgtFuncCreate(&info);
        // When the create succeeds and the add fails, mFunc stays set, so remove() or the
        // destructor still destroys the function.
        return mFunc != nullptr && usbTgtFuncAdd(mFunc) == OK;
    }

    void remove()
    {
        if (mFunc != nullptr) {
            (void)usbTgtFuncRemove(mFunc); // a function never attached is only destroyed
            (void)usbTgtFuncDestroy(mFunc);
            // Clearing the pointer makes a second call do nothing, which lets a test or TearDown
            // remove the probe before the destructor does so again.
            mFunc = nullptr;
        }
    }

    usbtgt_func_driver* func() const { return mFunc; }

    // What the layer handed over so far.
    std::vector<ProbeNotification> notifications() const
    {
        // A copy is returned under the lock, so a test can walk it while the controller's task
        // goes on recording.
        std::lock_guard<std::mutex> lock(mMutex);
        return mNotifications;
    }
    std::vector<ProbeRequest> requests() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRequests;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mNotifications.clear();
        mRequests.clear();
    }

    // Scripted answers.
    STATUS notificationResult = OK;
    // An IN class or vendor request is answered with these bytes through
    // usbTgtControlResponseSend, unless answerNothing.
    std::vector<UINT8> answer;
    // Leaves an IN request without a response being sent; the callback still returns vendorResult.
    bool answerNothing = false;
    // Anything but OK is returned before a response is sent, so the scripted answer is then
    // unused.
    STATUS vendorResult = OK;

private:
    static ProbeFunction* of(void* param) { return static_cast<ProbeFunction*>(param); }

    void record(ProbeRequest request)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRequests.push_back(std::move(request));
    }

    // The event is recorded before the scripted result is returned, so a refused event shows up in
    // notifications() too. One result serves every code: with ERROR set, an attach and a detach
    // are both refused.
    static STATUS mngmt(void* param, UINT32, UINT16 code, void* context)
    {
        ProbeFunction* self = of(param);
        std::lock_guard<std::mutex> lock(self->mMutex);
        self->mNotifications.push_back({code, reinterpret_cast<uintptr_t>(context)});
        return self->notificationResult;
    }
    static STATUS featureClear(void* param, UINT32, UINT8 requestType, UINT16 feature, UINT16 index)
    {
        of(param)->record({"featureClear", requestType, USB_REQ_CLEAR_FEATURE, feature, index, 0});
        return OK;
    }
    static STATUS featureSet(void* param, UINT32, UINT8 requestType, UINT16 feature, UINT16 index)
    {
        of(param)->record({"featureSet", requestType, USB_REQ_SET_FEATURE, feature, index, 0});
        return OK;
    }
    static STATUS configurationSet(void* param, UINT32, UINT8 configuration)
    {
        // The configuration number is recorded as the value: SET_CONFIGURATION 1 gives value 1,
        // index 0 and length 0.
        of(param)->record({"configurationSet", 0, USB_REQ_SET_CONFIGURATION, configuration, 0, 0});
        return OK;
    }
    static STATUS interfaceGet(void* param, UINT32, UINT16 interfaceIndex, UINT8* pAltSetting)
    {
        // The callback receives no request type or length, so the standard ones are recorded: 0x81
        // is device-to-host to an interface, and one byte is returned.
        of(param)->record({"interfaceGet", 0x81, USB_REQ_GET_INTERFACE, 0, interfaceIndex, 1});
        *pAltSetting = 0;
        return OK;
    }
    static STATUS interfaceSet(void* param, UINT32, UINT16 interfaceIndex, UINT8 altSetting)
    {
        of(param)->record({"interfaceSet", 0x01, USB_REQ_SET_INTERFACE, altSetting, interfaceIndex, 0});
        // Alternate setting 0 is the one setting accepted, in line with what interfaceGet reports.
        // The refused request has been recorded by then.
        return altSetting == 0 ? OK : ERROR;
    }
    static STATUS vendorSpecific(void* param, UINT32 targChannel, UINT8 requestType, UINT8 request, UINT16 value,
                                 UINT16 index, UINT16 length)
    {
        ProbeFunction* self = of(param);
        self->record({"vendorSpecific", requestType, request, value, index, length});
        // Three cases end here without a response: a scripted failure, an OUT request, and an IN
        // request told to stay unanswered. The last two return vendorResult, which is OK by then.
        if (self->vendorResult != OK || (requestType & USB_RT_DEV_TO_HOST) == 0 || self->answerNothing) {
            return self->vendorResult;
        }
        // The answer goes out with its own size; the length the host asked for is recorded but
        // does not trim it here.
        return usbTgtControlResponseSend(targChannel, static_cast<UINT16>(self->answer.size()), self->answer.data(),
                                         USB_ERP_FLAG_NORMAL);
    }

    std::string mName;
    std::string mTcdName = kScriptedTcdName;
    usbtgt_func_driver* mFunc = nullptr;
    // The null entries are callbacks this function does not offer. The designators must keep the
    // order in which the table type declares its members.
    USB_TARG_CALLBACK_TABLE mTable = {
        .mngmtFunc = mngmt,
        .featureClear = featureClear,
        .featureSet = featureSet,
        .configurationGet = nullptr,
        .configurationSet = configurationSet,
        .descriptorGet = nullptr,
        .descriptorSet = nullptr,
        .interfaceGet = interfaceGet,
        .interfaceSet = interfaceSet,
        .statusGet = nullptr,
        .addressSet = nullptr,
        .synchFrameGet = nullptr,
        .vendorSpecific = vendorSpecific,
    };
    // Mutable so that the const getters can lock it. It guards both lists, filled on the
    // controller's task and read by the test.
    mutable std::mutex mMutex;
    std::vector<ProbeNotification> mNotifications;
    std::vector<ProbeRequest> mRequests;
};

// The layer, a scripted controller "/usbTgt" unit 0 on the bus and one
// probe function attached to it.
class UsbTgtDeviceTest : public ::testing::Test {
protected:
    // The layer comes up before any record, and the controller before the probe, so that add()
    // finds its TCD and attaches at once. The soft connect comes last, with the function in place.
    void SetUp() override
    {
        ASSERT_EQ(usbTgtInit(), OK);
        controller = std::make_unique<ScriptedTcd>();
        ASSERT_TRUE(controller->added());
        ASSERT_TRUE(probe.add());
        ASSERT_EQ(usbTgtTcdSoftConnect(controller->tcd(), TRUE), OK);
    }
    // Runs in the reverse order of SetUp. The layer refuses to exit while anything is registered,
    // so the OK also shows that both records are gone.
    void TearDown() override
    {
        probe.remove();
        controller.reset();
        EXPECT_EQ(usbTgtExit(), OK);
    }

    host::UsbTransfer request(UINT8 requestType, UINT8 bRequest, UINT16 value, UINT16 index, UINT16 length,
                              UINT8* data = nullptr)
    {
        // Stands in for a caller that does not want the data. It holds the full length and lives
        // until the transfer has returned.
        std::vector<UINT8> scratch;
        if (data == nullptr) {
            scratch.resize(length);
            data = scratch.data();
        }
        return controller->control({requestType, bRequest, value, index, length}, data);
    }

    // Reset at a speed and SET_ADDRESS: the device is addressed, not
    // configured.
    void enumerate(host::UsbSpeed speed)
    {
        // A failed ASSERT returns from this helper and not from the test that called it, so the
        // test body goes on with the failure recorded.
        ASSERT_EQ(controller->busReset(speed), host::UsbResult::Ok);
        ASSERT_EQ(request(0x00, USB_REQ_SET_ADDRESS, 5, 0, 0).result, host::UsbResult::Ok);
    }

    // Value 1 is the configuration the probe binds to through uConfigToBind.
    void configure() { ASSERT_EQ(request(0x00, USB_REQ_SET_CONFIGURATION, 1, 0, 0).result, host::UsbResult::Ok); }

    std::vector<UINT8> descriptor(UINT8 type, UINT8 index, UINT16 length, UINT16 langId = 0)
    {
        std::vector<UINT8> bytes(length);
        // The type goes in the high byte of the value and the index in the low one: type 3 with
        // index 2 becomes 0x0302.
        host::UsbTransfer t =
            request(0x80, USB_REQ_GET_DESCRIPTOR, static_cast<UINT16>(type << 8 | index), langId, length, bytes.data());
        EXPECT_EQ(t.result, host::UsbResult::Ok) << "descriptor type " << int(type) << " index " << int(index);
        // Cut to the bytes that arrived, or to none on failure, so a test does not mistake the
        // zero fill for descriptor data.
        bytes.resize(t.result == host::UsbResult::Ok ? t.actual : 0);
        return bytes;
    }

    // The controller ioctls of a code sent so far.
    std::vector<ScriptedIoctl> ioctlsOf(int code) const
    {
        std::vector<ScriptedIoctl> found;
        for (const ScriptedIoctl& ioctl : controller->ioctls()) {
            if (ioctl.code == code) {
                found.push_back(ioctl);
            }
        }
        return found;
    }

    // Declared before the probe, so the probe is destroyed first, while its controller still
    // exists.
    std::unique_ptr<ScriptedTcd> controller;
    ProbeFunction probe;
};

// Low byte first: the bytes 0x34 0x12 give 0x1234. at() throws on a descriptor too short for the
// field instead of reading past its end.
inline UINT16 le16(const std::vector<UINT8>& bytes, size_t at)
{
    return static_cast<UINT16>(bytes.at(at) | bytes.at(at + 1) << 8);
}

} // namespace usb3test
