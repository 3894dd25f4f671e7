// MODE SELECT over the PLX driver on the chip's model, the host enumerating
// the mass-storage function: both parameter lists are received by DMA
// straight into the LUN record, and each command ends with its status. In a
// child process: the function, once started, lives to the program's end.
#include <gtest/gtest.h>
#include <vector>

#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"
#include "platform/host/BotInitiator.h"
#include "platform/host/UsbHost.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace {

using host::BotCommand;
using host::BotDirection;

BotCommand modeSelect(std::vector<UINT8> cdb, std::vector<UINT8>& list)
{
    BotCommand c;
    memcpy(c.cdb, cdb.data(), cdb.size());
    c.cdbLength = static_cast<UINT8>(cdb.size());
    c.direction = BotDirection::Out;
    c.length = static_cast<UINT32>(list.size());
    c.data = list.data();
    return c;
}

TEST(PlxModeSelect, BothParameterListsArriveAndEachCommandGetsItsStatus)
{
    childtest::Outcome outcome = childtest::inChild([] {
        kstest::bootKernelChannel();
        usb3test::PlxOnModel plx;
        if (usbTgtMscInit(1) != OK || msSetMaxLUN(0) != 0 || msSetMaxLBA(0, 4095) != 0) {
            return 2;
        }
        setRTPReady(1);
        usbFirstEnable = 0;
        if (interfaceEnableFromRTP() != 0) {
            return 3;
        }
        host::UsbHost usbHost(plx.plug());
        host::UsbDeviceInfo info;
        if (usbHost.plug() != host::UsbResult::Ok || usbHost.enumerate(&info) != host::UsbResult::Ok) {
            printf("enumeration: %s\n", usbHost.failure().c_str());
            return 4;
        }
        host::BotInitiator bot(usbHost, info.bulkOut.address, info.bulkIn.address, info.interface);
        std::vector<UINT8> list6(14, 0);
        std::vector<UINT8> list10(18, 0);
        host::BotStatus select6 = bot.command(modeSelect({0x15, 0x10, 0, 0, 14, 0}, list6));
        host::BotStatus select10 = bot.command(modeSelect({0x55, 0x10, 0, 0, 0, 0, 0, 0, 18, 0}, list10));
        printf("MODE SELECT(6): fault %d status %u actual %u\n", static_cast<int>(select6.fault), select6.status,
               select6.actual);
        printf("MODE SELECT(10): fault %d status %u actual %u\n", static_cast<int>(select10.fault), select10.status,
               select10.actual);
        return select6.good() && select10.good() && select6.actual == 14 && select10.actual == 18 ? 0 : 5;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

} // namespace
