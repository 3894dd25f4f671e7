// Function drivers for the USB target layer's tests over the scripted
// controller: each brings its own descriptor table, records what the layer
// told it and serves interface strings; the fixture starts the layer with
// the controller added and ends with everything taken down.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/usbDescrLib.h"
#include "tests/support/usb3/ScriptedTcd.h"

namespace usbtgttest {

using Bytes = std::vector<UINT8>;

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

// A function driver: its table, its callbacks and what it was told.
class TestFunction {
public:
    TestFunction(std::vector<Bytes> descriptors, std::string name) : mDescriptors(std::move(descriptors)), mName(name)
    {
        for (Bytes& d : mDescriptors) {
            mTable.push_back(reinterpret_cast<usb_descr_hdr*>(d.data()));
        }
        mTable.push_back(nullptr);
        mCallbacks.mngmtFunc = &TestFunction::mngmt;
        mCallbacks.descriptorGet = &TestFunction::descriptorGet;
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
        info.uTcdUnit = usb3test::kScriptedTcdUnit;
        info.uConfigToBind = 1;
        mRecord = usbTgtFuncCreate(&info);
        return mRecord != nullptr ? usbTgtFuncAdd(mRecord) : ERROR;
    }
    STATUS remove() { return usbTgtFuncRemove(mRecord); }

    usbtgt_func_driver* record() const { return mRecord; }
    bool attached() const { return mRecord != nullptr && mRecord->pConfig != nullptr; }
    const std::vector<UINT16>& told() const { return mTold; }

    // Interface strings by the function's own index; an index not listed
    // fails.
    std::map<UINT8, std::string> strings;
    STATUS detachAnswer = OK;

private:
    static STATUS mngmt(void* pParam, UINT32, UINT16 code, void*)
    {
        auto* self = static_cast<TestFunction*>(pParam);
        self->mTold.push_back(code);
        return code == TARG_MNGMT_DETACH ? self->detachAnswer : OK;
    }
    static STATUS descriptorGet(void* pParam, UINT32, UINT8, UINT8 type, UINT8 index, UINT16, UINT16 length,
                                UINT8* pBfr, UINT16* pActLen)
    {
        auto* self = static_cast<TestFunction*>(pParam);
        auto found = self->strings.find(index);
        if (type != USB_DESCR_STRING || found == self->strings.end()) {
            return ERROR;
        }
        *pActLen = UINT16(std::min<size_t>(found->second.size(), length));
        memcpy(pBfr, found->second.data(), *pActLen);
        return OK;
    }

    std::vector<Bytes> mDescriptors;
    std::vector<usb_descr_hdr*> mTable;
    std::string mName;
    std::string mTcdName = usb3test::kScriptedTcdName;
    USB_TARG_CALLBACK_TABLE mCallbacks = {};
    usbtgt_func_driver* mRecord = nullptr;
    std::vector<UINT16> mTold;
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
    void SetUp() override
    {
        ASSERT_EQ(usbTgtInit(), OK);
        ASSERT_TRUE(vx::dllEmpty(&gUsbTgtFuncDriverList)) << "a function left registered by an earlier test";
        ASSERT_TRUE(vx::dllEmpty(&gUsbTgtTcdList)) << "a controller left registered by an earlier test";
        mTcd = std::make_unique<usb3test::ScriptedTcd>();
        ASSERT_TRUE(mTcd->added());
    }
    void TearDown() override
    {
        mFunctions.clear();
        mTcd.reset();
        EXPECT_EQ(usbTgtExit(), OK);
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
};

} // namespace usbtgttest
