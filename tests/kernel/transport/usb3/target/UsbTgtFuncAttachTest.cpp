// Function attach and the descriptor sets per speed, over the scripted
// controller (the PLX controller's endpoints: 0 control-only at 64, 1 to 4
// shared at 1024, speed capability 0x0D) with small function drivers that
// bring their own descriptor tables.
#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"

#include <gtest/gtest.h>

#include "tests/kernel/transport/usb3/target/TestFunctionDriver.h"

namespace {

using namespace usbtgttest;

using UsbTgtFuncAttach = UsbTgtOverScriptedTcd;

TEST_F(UsbTgtFuncAttach, AMassStorageFunctionGetsInterfaceZeroAndEndpointsOneAndTwo)
{
    TestFunction& msc = function(kMassStorage);
    ASSERT_EQ(msc.add(), OK);
    ASSERT_TRUE(msc.attached());
    const usbtgt_func_driver* f = msc.record();

    EXPECT_EQ(f->uSsDescBufLen, 35);
    EXPECT_EQ(f->uHsDescBufLen, 23);
    EXPECT_EQ(f->uFsDescBufLen, 23);
    EXPECT_EQ(endpointAddresses(f->pSsDescBuf, f->uSsDescBufLen), (std::vector<UINT8>{0x01, 0x82}));
    EXPECT_EQ(endpointAddresses(f->pHsDescBuf, f->uHsDescBufLen), (std::vector<UINT8>{0x01, 0x82}));
    EXPECT_EQ(endpointAddresses(f->pFsDescBuf, f->uFsDescBufLen), (std::vector<UINT8>{0x01, 0x82}));
    for (const Bytes& d : descriptorsOf(f->pHsDescBuf, f->uHsDescBufLen)) {
        EXPECT_NE(d[1], USB_DESCR_SS_ENDPOINT_COMPANION);
    }
    ASSERT_EQ(descriptorsOf(f->pSsDescBuf, f->uSsDescBufLen).size(), kMassStorage.size());
    EXPECT_EQ(descriptorsOf(f->pSsDescBuf, f->uSsDescBufLen)[0][2], 0) << "interface number";
    EXPECT_EQ(f->uIfNumMin, 0);
    EXPECT_EQ(f->uIfNumMax, 1);
    EXPECT_EQ(f->uIADDesc[3], 0) << "no association of one interface";
    EXPECT_FALSE(config()->bIadNeeded);
    EXPECT_EQ(config()->ConfigDesc.numInterfaces, 1);
    EXPECT_EQ(msc.told(), std::vector<UINT16>{TARG_MNGMT_ATTACH});
    EXPECT_EQ(usbTgtTargChannelToFuncDriver(f->targChannel), f);

    // What the function opens its pipes with.
    usb_endpoint_descr* in = usbTgtFuncAsignedEpDescGet(msc.record(), USB_ATTR_BULK, USB_ENDPOINT_IN, 1);
    usb_endpoint_descr* out = usbTgtFuncAsignedEpDescGet(msc.record(), USB_ATTR_BULK, USB_ENDPOINT_OUT, 1);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(in->endpointAddress, 0x82);
    EXPECT_EQ(out->endpointAddress, 0x01);
    EXPECT_EQ(usbTgtFuncAsignedEpDescGet(msc.record(), USB_ATTR_BULK, USB_ENDPOINT_IN, 2), nullptr);
    EXPECT_EQ(usbTgtFuncAsignedEpDescGet(msc.record(), USB_ATTR_BULK, USB_ENDPOINT_IN, 0), out) << "any first";
}

TEST_F(UsbTgtFuncAttach, ABusResetPatchesTheBulkPacketSizesOfEachSet)
{
    TestFunction& msc = function(kMassStorage);
    ASSERT_EQ(msc.add(), OK);
    const usbtgt_func_driver* f = msc.record();

    resetAt(host::UsbSpeed::High);
    EXPECT_EQ(bulkPacketSizes(f->pHsDescBuf, f->uHsDescBufLen), (std::vector<UINT16>{512, 512}));
    EXPECT_EQ(bulkPacketSizes(f->pFsDescBuf, f->uFsDescBufLen), (std::vector<UINT16>{64, 64}));

    resetAt(host::UsbSpeed::Super);
    EXPECT_EQ(bulkPacketSizes(f->pSsDescBuf, f->uSsDescBufLen), (std::vector<UINT16>{1024, 1024}));
    std::vector<Bytes> set = descriptorsOf(f->pSsDescBuf, f->uSsDescBufLen);
    ASSERT_EQ(set.size(), 5u);
    EXPECT_EQ(set[2], (Bytes{0x06, 0x30, 0x0E, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bulkPacketSizes(f->pHsDescBuf, f->uHsDescBufLen), (std::vector<UINT16>{512, 512})) << "untouched";
}

TEST(UsbTgtEpDescUpdate, OnlyBulkEndpointsChangeAndKeepTheirTransactionBits)
{
    Bytes set = {
        0x07, 0x05, 0x01, 0x02, 0x00, 0x1C, 0x00, // bulk, bits 11-12 set, 1024
        0x07, 0x05, 0x82, 0x03, 0x40, 0x00, 0x04, // interrupt at 64
        0x07, 0x05, 0x83, 0x06, 0x00, 0x02, 0x00, // attributes 6: not exactly bulk
        0x00, 0x05, 0x04, 0x02, 0x00, 0x04, 0x00, // past a zero length byte
    };
    usbTgtFuncEpDescUpdate(set.data(), UINT16(set.size()), USB_SPEED_HIGH);
    EXPECT_EQ((Bytes{set[4], set[5]}), (Bytes{0x00, 0x1A})); // 0x1800 | 512
    EXPECT_EQ((Bytes{set[11], set[12]}), (Bytes{0x40, 0x00}));
    EXPECT_EQ((Bytes{set[18], set[19]}), (Bytes{0x00, 0x02}));
    EXPECT_EQ((Bytes{set[25], set[26]}), (Bytes{0x00, 0x04}));
}

struct SpeedCase {
    host::UsbSpeed speed;
    UINT16 bcdUsb;
    UINT8 maxPacketSize0;
};

class UsbTgtDeviceDescPerSpeed : public UsbTgtFuncAttach, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(UsbTgtDeviceDescPerSpeed, FollowsTheBusSpeed)
{
    TestFunction& msc = function(kMassStorage);
    ASSERT_EQ(msc.add(), OK);
    resetAt(GetParam().speed);
    const usb_device_descr& d = tcd()->DeviceDesc;
    EXPECT_EQ(d.bcdUsb, GetParam().bcdUsb);
    EXPECT_EQ(d.maxPacketSize0, GetParam().maxPacketSize0);
    EXPECT_EQ(d.vendor, usb3test::ScriptedTcdIdentity{}.vendorId);
    EXPECT_EQ(d.product, usb3test::ScriptedTcdIdentity{}.productId);
    EXPECT_EQ((Bytes{d.manufacturerIndex, d.productIndex, d.serialNumberIndex, d.numConfigurations}),
              (Bytes{1, 2, 3, 1}));
    EXPECT_EQ(d.deviceClass, 0);
    EXPECT_EQ(tcd()->uBosBufLen, 22);
    ASSERT_NE(tcd()->pBosBuf, nullptr);
    EXPECT_EQ(Bytes(tcd()->pBosBuf, tcd()->pBosBuf + 22),
              (Bytes{0x05, 0x0F, 0x16, 0x00, 0x02, 0x07, 0x10, 0x02, 0x02, 0x00, 0x00,
                     0x00, 0x0A, 0x10, 0x03, 0x00, 0x0E, 0x00, 0x02, 0x0A, 0xFF, 0x07}));
    if (GetParam().speed != host::UsbSpeed::Super) {
        const usb_device_qualifier_descr& q = tcd()->devQualifierDesc;
        EXPECT_EQ((Bytes{q.length, q.descriptorType, q.maxPacketSize0, q.numConfigurations}), (Bytes{10, 6, 64, 1}));
        EXPECT_EQ(q.bcdUsb, 0x0200);
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, UsbTgtDeviceDescPerSpeed,
                         ::testing::Values(SpeedCase{host::UsbSpeed::Full, 0x0210, 64},
                                           SpeedCase{host::UsbSpeed::Low, 0x0210, 8},
                                           SpeedCase{host::UsbSpeed::High, 0x0210, 64},
                                           SpeedCase{host::UsbSpeed::Super, 0x0300, 9}));

struct EnumerationCase {
    host::UsbSpeed speed;
    UINT16 bcdUsb;
    UINT8 maxPacketSize0;
    UINT32 configLength;
    UINT16 bulkPacket;
};

class UsbTgtEnumeration : public UsbTgtFuncAttach, public ::testing::WithParamInterface<EnumerationCase> {
protected:
    Bytes descriptor(UINT8 type, UINT16 length = 255)
    {
        Bytes data(length);
        host::UsbTransfer t = mTcd->control({0x80, USB_REQ_GET_DESCRIPTOR, UINT16(type << 8), 0, length}, data.data());
        EXPECT_EQ(t.result, host::UsbResult::Ok) << "descriptor type " << int(type);
        data.resize(t.actual);
        return data;
    }
};

TEST_P(UsbTgtEnumeration, TheHostReadsTheSetsOfItsSpeed)
{
    ASSERT_EQ(function(kMassStorage).add(), OK);
    resetAt(GetParam().speed);

    Bytes device = descriptor(USB_DESCR_DEVICE);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(UINT16(device[2] | device[3] << 8), GetParam().bcdUsb);
    EXPECT_EQ(device[7], GetParam().maxPacketSize0);

    Bytes config = descriptor(USB_DESCR_CONFIGURATION);
    ASSERT_EQ(config.size(), GetParam().configLength);
    EXPECT_EQ(UINT16(config[2] | config[3] << 8), GetParam().configLength) << "wTotalLength";
    EXPECT_EQ(config[4], 1) << "interfaces";
    EXPECT_EQ((Bytes{config[5], config[6], config[7], config[8]}), (Bytes{1, 0, 0xC0, 0})) << "from the template";
    std::vector<Bytes> set = descriptorsOf(config.data() + 9, UINT16(config.size() - 9));
    EXPECT_EQ(endpointAddresses(config.data() + 9, UINT16(config.size() - 9)), (std::vector<UINT8>{0x01, 0x82}));
    EXPECT_EQ(bulkPacketSizes(config.data() + 9, UINT16(config.size() - 9)),
              (std::vector<UINT16>(2, GetParam().bulkPacket)));
    if (GetParam().speed == host::UsbSpeed::Super) {
        ASSERT_EQ(set.size(), 5u);
        EXPECT_EQ(set[2][2], 14) << "burst";
        EXPECT_EQ(set[4][2], 14) << "burst";
    }

    EXPECT_EQ(descriptor(USB_DESCR_BOS).size(), 22u);
    EXPECT_EQ(descriptor(USB_DESCR_STRING), (Bytes{4, USB_DESCR_STRING, 0x09, 0x04})) << "one language";
}

INSTANTIATE_TEST_SUITE_P(Speeds, UsbTgtEnumeration,
                         ::testing::Values(EnumerationCase{host::UsbSpeed::High, 0x0210, 64, 32, 512},
                                           EnumerationCase{host::UsbSpeed::Super, 0x0300, 9, 44, 1024}));

TEST_F(UsbTgtFuncAttach, ASecondFunctionOfTwoInterfacesFollowsTheFirstWithAnAssociation)
{
    ASSERT_EQ(function(kMassStorage, "first").add(), OK);
    TestFunction& second = function(kTwoInterfaces, "second");
    ASSERT_EQ(second.add(), OK);
    ASSERT_TRUE(second.attached());
    const usbtgt_func_driver* f = second.record();

    std::vector<Bytes> set = descriptorsOf(f->pSsDescBuf, f->uSsDescBufLen);
    ASSERT_EQ(set.size(), kTwoInterfaces.size());
    EXPECT_EQ(set[0][2], 1) << "first interface";
    EXPECT_EQ(set[1], (Bytes{0x05, 0x24, 0x06, 0x01, 0x02})) << "union names the new numbers";
    EXPECT_EQ(set[4][2], 2) << "second interface";
    EXPECT_EQ(endpointAddresses(f->pSsDescBuf, f->uSsDescBufLen), (std::vector<UINT8>{0x83, 0x84}));
    EXPECT_EQ(Bytes(f->uIADDesc, f->uIADDesc + 8), (Bytes{8, 11, 1, 2, 0x02, 0x02, 0x01, 0}));
    EXPECT_TRUE(config()->bIadNeeded);
    EXPECT_EQ(config()->ConfigDesc.numInterfaces, 3);

    usbTgtTcdInfoUpdate(tcd());
    const usb_device_descr& d = tcd()->DeviceDesc;
    EXPECT_EQ((Bytes{d.deviceClass, d.deviceSubClass, d.deviceProtocol}), (Bytes{0xEF, 2, 1}));
}

TEST_F(UsbTgtFuncAttach, AFunctionsOwnAssociationStartsAtItsFirstInterface)
{
    ASSERT_EQ(function(kMassStorage, "first").add(), OK);
    std::vector<Bytes> descriptors = kTwoInterfaces;
    descriptors.insert(descriptors.begin(), Bytes{0x08, 0x0B, 0x00, 0x02, 0x02, 0x02, 0x01, 0x00});
    TestFunction& second = function(descriptors, "second");
    ASSERT_EQ(second.add(), OK);
    const usbtgt_func_driver* f = second.record();

    ASSERT_FALSE(descriptorsOf(f->pSsDescBuf, f->uSsDescBufLen).empty());
    EXPECT_EQ(descriptorsOf(f->pSsDescBuf, f->uSsDescBufLen)[0],
              (Bytes{0x08, 0x0B, 0x01, 0x02, 0x02, 0x02, 0x01, 0x00}));
    EXPECT_EQ(f->uIADDesc[0], 0) << "none made besides its own";
    EXPECT_TRUE(config()->bIadNeeded);
}

TEST_F(UsbTgtFuncAttach, AnAttachShortOfEndpointsLeavesEveryNumberItTookFree)
{
    TestFunction& msc = function(kMassStorage, "first");
    ASSERT_EQ(msc.add(), OK);
    const usbtgt_device_info withFirst = config()->DeviceInfo;

    // Three more endpoints where two numbers are left: the third finds none.
    std::vector<Bytes> descriptors = kTwoInterfaces;
    descriptors.push_back({0x07, 0x05, 0x03, 0x02, 0x00, 0x04, 0x00});
    TestFunction& greedy = function(descriptors, "greedy");
    EXPECT_EQ(greedy.add(), ERROR);
    EXPECT_FALSE(greedy.attached());
    const usbtgt_func_driver* f = greedy.record();
    EXPECT_EQ(f->pSsDescBuf, nullptr);
    EXPECT_EQ(f->pHsDescBuf, nullptr);
    EXPECT_EQ(f->pFsDescBuf, nullptr);
    EXPECT_TRUE(sameUsable(config()->DeviceInfo, withFirst));
    EXPECT_EQ(config()->ConfigDesc.numInterfaces, 1);
    EXPECT_EQ(config()->uIfNumUsed, 1);
    EXPECT_TRUE(greedy.told().empty()) << "never attached, so never detached either";

    ASSERT_EQ(msc.remove(), OK);
    EXPECT_TRUE(sameUsable(config()->DeviceInfo, tcd()->DeviceInfo)) << "every number free";
}

TEST_F(UsbTgtFuncAttach, DetachGivesEverythingBackAndARefusalKeepsItAttached)
{
    TestFunction& msc = function(kMassStorage);
    ASSERT_EQ(msc.add(), OK);
    const UINT32 channel = msc.record()->targChannel;

    msc.detachAnswer = ERROR;
    EXPECT_EQ(msc.remove(), ERROR);
    EXPECT_TRUE(msc.attached());
    EXPECT_EQ(usbTgtTargChannelToFuncDriver(channel), msc.record());

    msc.detachAnswer = OK;
    ASSERT_EQ(msc.remove(), OK);
    EXPECT_FALSE(msc.attached());
    EXPECT_EQ(msc.record()->pSsDescBuf, nullptr);
    EXPECT_EQ(msc.record()->uIfNumMax, 0);
    EXPECT_EQ(usbTgtTargChannelToFuncDriver(channel), nullptr);
    EXPECT_EQ(config()->ConfigDesc.numInterfaces, 0);
    EXPECT_EQ(config()->uIfNumUsed, 0);
    EXPECT_TRUE(sameUsable(config()->DeviceInfo, tcd()->DeviceInfo));
}

// Interfaces whose own string indexes are 1 to 4.
std::vector<Bytes> namedInterfaces()
{
    return {
        {0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x01},
        {0x09, 0x04, 0x01, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x02},
        {0x09, 0x04, 0x02, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x03},
        {0x09, 0x04, 0x03, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x04},
    };
}

std::vector<UINT8> stringIndexes(const usbtgt_func_driver* f)
{
    std::vector<UINT8> out;
    for (const Bytes& d : descriptorsOf(f->pSsDescBuf, f->uSsDescBufLen)) {
        if (d[1] == USB_DESCR_INTERFACE) {
            out.push_back(d[8]);
        }
    }
    return out;
}

TEST_F(UsbTgtFuncAttach, EqualStringsOfAFunctionShareAnIndexAndAMissingOneIsDropped)
{
    TestFunction& named = function(namedInterfaces());
    named.strings = {{1, "Data"}, {2, "Data"}, {3, "Dat"}}; // index 4 supplies none
    ASSERT_EQ(named.add(), OK);

    EXPECT_EQ(stringIndexes(named.record()), (std::vector<UINT8>{4, 4, 5, 0}));
    ASSERT_EQ(vx::dllCount(&tcd()->strDescList), 2);
    const usbtgt_string* shorter = usbTgtStringOfNode(vx::dllLast(&tcd()->strDescList));
    EXPECT_EQ(shorter->uOldStrIndex, 3);
    EXPECT_EQ(shorter->uNewStrIndex, 5);
    EXPECT_EQ(shorter->uLangId, 0x0409);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(shorter->strBuf)), "Dat");

    ASSERT_EQ(named.remove(), OK);
    EXPECT_EQ(vx::dllCount(&tcd()->strDescList), 0);
}

TEST_F(UsbTgtFuncAttach, AFunctionAttachedAgainNeverTakesAStringIndexStillInUse)
{
    std::vector<Bytes> one = {{0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x01}};
    TestFunction& first = function(one, "first");
    TestFunction& second = function(one, "second");
    first.strings = {{1, "First"}};
    second.strings = {{1, "Second"}};
    ASSERT_EQ(first.add(), OK);
    ASSERT_EQ(second.add(), OK);
    EXPECT_EQ(stringIndexes(second.record()), std::vector<UINT8>{5});

    // Removing the first and adding it again: index 4 is free, 5 is not.
    ASSERT_EQ(first.remove(), OK);
    ASSERT_EQ(usbTgtFuncAdd(first.record()), OK);
    EXPECT_EQ(stringIndexes(first.record()), std::vector<UINT8>{4});
    EXPECT_EQ(stringIndexes(second.record()), std::vector<UINT8>{5});
}

struct EpRequestCase {
    const char* what;
    Bytes endpoint;
    UINT8 number;
};

class UsbTgtEpIndexRequest : public UsbTgtFuncAttach, public ::testing::WithParamInterface<EpRequestCase> {};

TEST_P(UsbTgtEpIndexRequest, TakesTheFirstNumberThatServesTheEndpoint)
{
    usbtgt_device_info info = tcd()->DeviceInfo;
    const auto* ep = reinterpret_cast<const usb_endpoint_descr*>(GetParam().endpoint.data());
    const UINT8 number = usbTgtEpIndexReqest(&info, ep, TRUE);
    EXPECT_EQ(number, GetParam().number);
    if (number == USBTGT_EP_INDEX_NONE) {
        EXPECT_TRUE(sameUsable(info, tcd()->DeviceInfo));
        return;
    }
    EXPECT_FALSE(info.txEpCaps[number].bUsable) << "shared: both directions taken";
    EXPECT_FALSE(info.rxEpCaps[number].bUsable);
    usb_endpoint_descr given = *ep;
    given.endpointAddress = UINT8(number | (ep->endpointAddress & USB_ENDPOINT_DIR_MASK));
    ASSERT_EQ(usbTgtEpIndexRelease(&info, &given), OK);
    EXPECT_TRUE(sameUsable(info, tcd()->DeviceInfo));
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, UsbTgtEpIndexRequest,
    ::testing::Values(EpRequestCase{"BulkOut", {0x07, 0x05, 0x01, 0x02, 0x00, 0x04, 0x00}, 1},
                      EpRequestCase{"BulkInSkipsControlOnlyZero", {0x07, 0x05, 0x81, 0x02, 0x00, 0x04, 0x00}, 1},
                      EpRequestCase{"InterruptIn", {0x07, 0x05, 0x85, 0x03, 0x40, 0x00, 0x04}, 1},
                      EpRequestCase{"ControlInIsZero", {0x07, 0x05, 0x80, 0x00, 0x40, 0x00, 0x00}, 0},
                      EpRequestCase{"PacketTooLarge", {0x07, 0x05, 0x01, 0x02, 0x00, 0x05, 0x00}, 16},
                      EpRequestCase{"IsochronousNeedsTransactions", {0x07, 0x05, 0x01, 0x01, 0x00, 0x04, 0x01}, 16}),
    [](const ::testing::TestParamInfo<EpRequestCase>& info) { return std::string(info.param.what); });

TEST(UsbTgtEpIndexRelease, RefusesANumberPastTheTable)
{
    usbtgt_device_info info = {};
    usb_endpoint_descr ep = {7, USB_DESCR_ENDPOINT, 0x7F, USB_ATTR_BULK, 512, 0};
    EXPECT_EQ(usbTgtEpIndexRelease(&info, &ep), ERROR);
    EXPECT_EQ(usbTgtEpIndexRelease(nullptr, &ep), ERROR);
}

} // namespace
