#include "tests/platform/host/UsbUnitInProcess.h"

#include <gtest/gtest.h>

#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"
#include "platform/board/regBus.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/usb3/RingResponder.h"

namespace hosttest {
namespace {

// The channel comes before the driver adds its controller.
usb3test::PlxOnModelOptions bootBelowTheDriver()
{
    kstest::bootKernelChannel();
    return {};
}

class Unit {
public:
    Unit() : mPlx(bootBelowTheDriver()), mResponder(kUnitLuns, kUnitLunBlocks)
    {
        EXPECT_EQ(usbTgtMscInit(1), OK);
        EXPECT_EQ(msSetMaxLUN(kUnitLuns - 1), 0);
        for (UINT32 lun = 0; lun < kUnitLuns; ++lun) {
            EXPECT_EQ(msSetMaxLBA(lun, kUnitLunBlocks - 1), 0);
        }
        setRTPReady(1);
        usbFirstEnable = 0; // no off time before the first enable
        EXPECT_EQ(interfaceEnableFromRTP(), 0);
    }
    usb3test::PlxOnModel& plx() { return mPlx; }

private:
    usb3test::PlxOnModel mPlx;
    usb3test::RingResponder mResponder;
    // The interface's state changes (a host unplugged) go to the process.
    kstest::FakeProcess mProcess;
};

} // namespace

usb3test::PlxOnModel& usbUnit()
{
    static Unit* shared = new Unit; // lives as long as the function it drives
    return shared->plx();
}

UINT32 usbUnitReg(UINT32 offset) { return vx::read32(usb3test::PlxOnModel::kBase + offset); }

} // namespace hosttest
