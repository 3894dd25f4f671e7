#include "tests/kernel/transport/usb3/massStorage/MscTestUnit.h"

#include <gtest/gtest.h>

#include "kernel/board/bspEventFlags.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"
#include "kernel/transport/usb3/target/usbTgt.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"

namespace msctest {
namespace {

constexpr UINT8 kSetAddress = 5;
constexpr UINT8 kSetConfiguration = 9;
constexpr UINT16 kAddress = 7;

// The layer and the channel come before the controller registers.
bool bootBelowTheController()
{
    kstest::bootKernelChannel();
    EXPECT_EQ(usbTgtInit(), OK);
    return true;
}

} // namespace

Unit::Unit()
    : mTcd((bootBelowTheController(), usb3test::ScriptedTcdIdentity{})), mResponder(kPublishedLuns, kLunBlocks),
      mBot(mTcd)
{
    EXPECT_TRUE(mTcd.added());
    EXPECT_EQ(usbTgtMscInit(1), OK);
    EXPECT_EQ(msSetMaxLUN(kPublishedLuns - 1), 0); // the highest LUN number
    for (UINT32 lun = 0; lun < kPublishedLuns; ++lun) {
        EXPECT_EQ(msSetMaxLBA(lun, kLunBlocks - 1), 0);
    }
    setRTPReady(1);
    usbFirstEnable = 0; // no off time before the first enable
    // The process enables the interfaces: the device connects.
    EXPECT_EQ(interfaceEnableFromRTP(), 0);
}

void Unit::configure()
{
    ASSERT_EQ(mTcd.busReset(host::UsbSpeed::High), host::UsbResult::Ok);
    host::UsbSetup address{0x00, kSetAddress, kAddress, 0, 0};
    ASSERT_EQ(mTcd.control(address, nullptr).result, host::UsbResult::Ok);
    host::UsbSetup configuration{0x00, kSetConfiguration, 1, 0, 0};
    ASSERT_EQ(mTcd.control(configuration, nullptr).result, host::UsbResult::Ok);
    ASSERT_TRUE(mTcd.settle());
}

Unit& unit()
{
    static Unit* shared = [] {
        Unit* u = new Unit; // lives as long as the function it drives
        u->configure();
        // The report of LUN 0's attachment, taken once here for every test.
        (void)u->bot().testUnitReady(0);
        return u;
    }();
    shared->configure();
    return *shared;
}

} // namespace msctest
