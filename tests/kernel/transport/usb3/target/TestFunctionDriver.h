// Function drivers for the USB target layer's tests over the scripted
// controller: each brings its own descriptor table, records what the layer
// told it and serves interface strings; the fixture starts the layer with
// the controller added and ends with everything taken down.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtControl.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/usbDescrLib.h"
#include "tests/support/usb3/ScriptedTcd.h"

namespace usbtgttest {

using Bytes = std::vector<UINT8>;

// The tests' controller is "/usbTgt" unit 1: the mass-storage function
// binds to unit 0, and a program that also runs it keeps its controller
// there for good.
constexpr UINT8 kTestTcdUnit = 1;

// The mass-storage function's shape: one interface, bulk OUT then bulk IN
// at 1024 with SuperSpeed companions (burst 14).
inline const std::vector<Bytes> kMassStorage = {
    {0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00},
    {0x07, 0x05, 0x01, 0x02, 0x00, 0x04, 0x00},
    {0x06, 0x30, 0x0E, 0x00, 0x00, 0x00},
    {0x07, 0x05, 0x81, 0x02, 0x00, 0x04, 0x00},
    {0x06, 0x30, 0x0E, 0x00, 0x00, 0x00},
};

// A function of two interfaces tied by a union descriptor, with an
// interrupt IN and a bulk IN endpoint.
inline const std::vector<Bytes> kTwoInterfaces = {
    {0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x01, 0x00},
    {0x05, 0x24, 0x06, 0x00, 0x01},
    {0x07, 0x05, 0x83, 0x03, 0x40, 0x00, 0x09},
    {0x06, 0x30, 0x00, 0x00, 0x40, 0x00},
    {0x09, 0x04, 0x01, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x00},
    {0x07, 0x05, 0x82, 0x02, 0x00, 0x04, 0x00},
    {0x06, 0x30, 0x00, 0x00, 0x00, 0x00},
};

// A management event as the function was told it (a reset's context is
// the speed).
struct Notification {
    UINT16 code;
    uintptr_t context;
};

// A request the layer handed to the function.
struct HandedRequest {
    std::string callback;
    UINT8 requestType;
    UINT8 request;
    UINT16 value;
    UINT16 index;
    UINT16 length;
};

// A function driver: its table, its callbacks and what it was told. The
// callbacks run on the controller's task, so what they record is kept
// under a mutex.
class TestFunction {
public:
    TestFunction(std::vector<Bytes> descriptors, std::string name) : mDescriptors(std::move(descriptors)), mName(name)
    {
        for (Bytes& d : mDescriptors) {
            mTable.push_back(reinterpret_cast<usb_descr_hdr*>(d.data()));
        }
        mTable.push_back(nullptr);
    }
    ~TestFunction()
    {
        if (mRecord != nullptr) {
            (void)usbTgtFuncRemove(mRecord); // ERROR when an attach failure removed it already
            (void)usbTgtFuncDestroy(mRecord);
        }
    }
    TestFunction(const TestFunction&) = delete;
    TestFunction& operator=(const TestFunction&) = delete;

    STATUS add()
    {
        usbtgt_func_info info = {};
        info.ppFsFuncDescTable = mTable.data();
        info.ppHsFuncDescTable = mTable.data();
        info.ppSsFuncDescTable = mTable.data();
        info.pFuncCallbackTable = &mCallbacks;
        info.pCallbackParam = this;
        info.pFuncSpecific = this;
        info.pFuncName = mName.data();
        info.pTcdName = mTcdName.data();
        info.uTcdUnit = kTestTcdUnit;
        info.uConfigToBind = 1;
        mRecord = usbTgtFuncCreate(&info);
        return mRecord != nullptr ? usbTgtFuncAdd(mRecord) : ERROR;
    }
    STATUS remove() { return usbTgtFuncRemove(mRecord); }

    usbtgt_func_driver* record() const { return mRecord; }
    bool attached() const { return mRecord != nullptr && mRecord->pConfig != nullptr; }
    // The management codes, in order.
    std::vector<UINT16> told() const
    {
        std::vector<UINT16> codes;
        for (const Notification& n : notifications()) {
            codes.push_back(n.code);
        }
        return codes;
    }
    std::vector<Notification> notifications() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mNotifications;
    }
    std::vector<HandedRequest> requests() const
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

    // Interface strings by the function's own index; an index not listed
    // fails.
    std::map<UINT8, std::string> strings;
    STATUS detachAnswer = OK;
    // What the other management events answer.
    STATUS notificationResult = OK;
    // An IN class or vendor request is answered with these bytes through
    // usbTgtControlResponseSend, unless answerNothing; vendorResult other
    // than OK refuses it.
    std::vector<UINT8> answer;
    bool answerNothing = false;
    STATUS vendorResult = OK;
    // Runs inside each management event, after it has been noted.
    std::function<void(UINT16 code)> whileTold;

private:
    static TestFunction* of(void* pParam) { return static_cast<TestFunction*>(pParam); }

    void record(HandedRequest request)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRequests.push_back(std::move(request));
    }

    static STATUS mngmt(void* pParam, UINT32, UINT16 code, void* context)
    {
        TestFunction* self = of(pParam);
        {
            std::lock_guard<std::mutex> lock(self->mMutex);
            self->mNotifications.push_back({code, reinterpret_cast<uintptr_t>(context)});
        }
        if (self->whileTold) {
            self->whileTold(code);
        }
        return code == TARG_MNGMT_DETACH ? self->detachAnswer : self->notificationResult;
    }
    static STATUS descriptorGet(void* pParam, UINT32, UINT8, UINT8 type, UINT8 index, UINT16, UINT16 length,
                                UINT8* pBfr, UINT16* pActLen)
    {
        TestFunction* self = of(pParam);
        auto found = self->strings.find(index);
        if (type != USB_DESCR_STRING || found == self->strings.end()) {
            return ERROR;
        }
        *pActLen = UINT16(std::min<size_t>(found->second.size(), length));
        memcpy(pBfr, found->second.data(), *pActLen);
        return OK;
    }
    static STATUS featureClear(void* pParam, UINT32, UINT8 requestType, UINT16 feature, UINT16 index)
    {
        of(pParam)->record({"featureClear", requestType, USB_REQ_CLEAR_FEATURE, feature, index, 0});
        return OK;
    }
    static STATUS featureSet(void* pParam, UINT32, UINT8 requestType, UINT16 feature, UINT16 index)
    {
        of(pParam)->record({"featureSet", requestType, USB_REQ_SET_FEATURE, feature, index, 0});
        return OK;
    }
    static STATUS configurationSet(void* pParam, UINT32, UINT8 configuration)
    {
        of(pParam)->record({"configurationSet", 0, USB_REQ_SET_CONFIGURATION, configuration, 0, 0});
        return OK;
    }
    static STATUS interfaceGet(void* pParam, UINT32, UINT16 interfaceIndex, UINT8* pAltSetting)
    {
        of(pParam)->record({"interfaceGet", 0x81, USB_REQ_GET_INTERFACE, 0, interfaceIndex, 1});
        *pAltSetting = 0;
        return OK;
    }
    static STATUS interfaceSet(void* pParam, UINT32, UINT16 interfaceIndex, UINT8 altSetting)
    {
        of(pParam)->record({"interfaceSet", 0x01, USB_REQ_SET_INTERFACE, altSetting, interfaceIndex, 0});
        return altSetting == 0 ? OK : ERROR;
    }
    static STATUS vendorSpecific(void* pParam, UINT32 targChannel, UINT8 requestType, UINT8 request, UINT16 value,
                                 UINT16 index, UINT16 length)
    {
        TestFunction* self = of(pParam);
        self->record({"vendorSpecific", requestType, request, value, index, length});
        if (self->vendorResult != OK || (requestType & USB_RT_DEV_TO_HOST) == 0 || self->answerNothing) {
            return self->vendorResult;
        }
        return usbTgtControlResponseSend(targChannel, UINT16(self->answer.size()), self->answer.data(),
                                         USB_ERP_FLAG_NORMAL);
    }

    std::vector<Bytes> mDescriptors;
    std::vector<usb_descr_hdr*> mTable;
    std::string mName;
    std::string mTcdName = usb3test::kScriptedTcdName;
    USB_TARG_CALLBACK_TABLE mCallbacks = {
        .mngmtFunc = &TestFunction::mngmt,
        .featureClear = &TestFunction::featureClear,
        .featureSet = &TestFunction::featureSet,
        .configurationGet = nullptr,
        .configurationSet = &TestFunction::configurationSet,
        .descriptorGet = &TestFunction::descriptorGet,
        .descriptorSet = nullptr,
        .interfaceGet = &TestFunction::interfaceGet,
        .interfaceSet = &TestFunction::interfaceSet,
        .statusGet = nullptr,
        .addressSet = nullptr,
        .synchFrameGet = nullptr,
        .vendorSpecific = &TestFunction::vendorSpecific,
    };
    usbtgt_func_driver* mRecord = nullptr;
    mutable std::mutex mMutex;
    std::vector<Notification> mNotifications;
    std::vector<HandedRequest> mRequests;
};

inline std::vector<Bytes> descriptorsOf(const UINT8* pSet, UINT16 uLen)
{
    std::vector<Bytes> out;
    for (UINT16 at = 0; at < uLen && pSet[at] != 0; at = UINT16(at + pSet[at])) {
        out.emplace_back(pSet + at, pSet + at + pSet[at]);
    }
    return out;
}

inline const usb_endpoint_descr* endpointIn(const Bytes& d)
{
    return reinterpret_cast<const usb_endpoint_descr*>(d.data());
}

inline std::vector<UINT8> endpointAddresses(const UINT8* pSet, UINT16 uLen)
{
    std::vector<UINT8> out;
    for (const Bytes& d : descriptorsOf(pSet, uLen)) {
        if (d[1] == USB_DESCR_ENDPOINT) {
            out.push_back(d[2]);
        }
    }
    return out;
}

inline std::vector<UINT16> bulkPacketSizes(const UINT8* pSet, UINT16 uLen)
{
    std::vector<UINT16> out;
    for (const Bytes& d : descriptorsOf(pSet, uLen)) {
        if (d[1] == USB_DESCR_ENDPOINT && d[3] == USB_ATTR_BULK) {
            out.push_back(endpointIn(d)->maxPacketSize);
        }
    }
    return out;
}

inline bool sameUsable(const usbtgt_device_info& a, const usbtgt_device_info& b)
{
    for (int i = 0; i < USBTGT_MAX_HW_EPS; ++i) {
        if (a.txEpCaps[i].bUsable != b.txEpCaps[i].bUsable || a.rxEpCaps[i].bUsable != b.rxEpCaps[i].bUsable) {
            return false;
        }
    }
    return true;
}

class UsbTgtOverScriptedTcd : public ::testing::Test {
protected:
    // What is registered before the test (the mass-storage function's
    // unit, in a program that has started it) stays; the test leaves
    // nothing else behind.
    void SetUp() override
    {
        ASSERT_EQ(usbTgtInit(), OK);
        mFunctionsBefore = vx::dllCount(&gUsbTgtFuncDriverList);
        mTcdsBefore = vx::dllCount(&gUsbTgtTcdList);
        ASSERT_EQ(usbTgtFindTcdByName(usb3test::kScriptedTcdName, kTestTcdUnit), nullptr)
            << "a controller left registered by an earlier test";
        usb3test::ScriptedTcdIdentity identity;
        identity.unit = kTestTcdUnit;
        mTcd = std::make_unique<usb3test::ScriptedTcd>(identity);
        ASSERT_TRUE(mTcd->added());
    }
    void TearDown() override
    {
        mFunctions.clear();
        mTcd.reset();
        EXPECT_EQ(vx::dllCount(&gUsbTgtFuncDriverList), mFunctionsBefore) << "a function left registered";
        EXPECT_EQ(vx::dllCount(&gUsbTgtTcdList), mTcdsBefore) << "a controller left registered";
        if (mFunctionsBefore == 0 && mTcdsBefore == 0) {
            EXPECT_EQ(usbTgtExit(), OK);
        }
    }

    TestFunction& function(std::vector<Bytes> descriptors, const char* name = "testFunc")
    {
        mFunctions.push_back(std::make_unique<TestFunction>(std::move(descriptors), name));
        return *mFunctions.back();
    }
    usbtgt_tcd* tcd() const { return mTcd->tcd(); }
    usbtgt_config* config() const { return usbTgtTcdConfigGet(tcd(), 1); }
    void resetAt(host::UsbSpeed speed)
    {
        ASSERT_EQ(usbTgtTcdSoftConnect(tcd(), TRUE), OK);
        ASSERT_EQ(mTcd->busReset(speed), host::UsbResult::Ok);
    }

    std::unique_ptr<usb3test::ScriptedTcd> mTcd;
    std::vector<std::unique_ptr<TestFunction>> mFunctions;
    int mFunctionsBefore = 0;
    int mTcdsBefore = 0;
};

} // namespace usbtgttest
