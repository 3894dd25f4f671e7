/*
 * Drives the host interface registry with counting USB and PCIe callbacks and watches two results:
 * the registry's own global variables and the commands a FakeProcess receives. The fixture puts
 * those globals back to their starting values before each test, because the registry keeps its
 * state outside any object. Tests register interfaces, push state changes, resets or activations
 * through the registry, then wait for the expected number of commands before reading them. That
 * wait matters, since the commands reach the process through queues and not as return values.
 */
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/kernelRtpInterface.h"
#include "platform/vx/shellLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"

namespace {

using kstest::FakeProcess;
using kstest::Received;

// What each transport's callbacks were asked.
std::atomic<int> gUsbEnables{0};
std::atomic<int> gPcieEnables{0};
std::atomic<int> gUsbDisables{0};
std::atomic<int> gPcieDisables{0};

// The callbacks return the count they have just raised, so after SetUp clears the counters a first
// call answers 1 and a second one 2.
int usbEnable() { return ++gUsbEnables; }
int pcieEnable() { return ++gPcieEnables; }
int usbDisable() { return ++gUsbDisables; }
int pcieDisable() { return ++gPcieDisables; }
void pcieFreeJ1(void*, UINT32) {}

// Builds a disabled descriptor that passes registration. Any type other than USB gets the PCIe
// callbacks, so an eSATA or iSCSI descriptor would also count in gPcieEnables and gPcieDisables.
// USB carries no J1 free function, which lets a test tell from freeJ1Buffer which interface became
// active.
intf_descriptor descriptor(UINT16 type)
{
    bool usb = type == INTERFACE_TYPE_USB;
    return {kIntfDescriptorMagic,         kIntfDescriptorVersion,         type,    INTERFACE_DISABLED,
            usb ? usbEnable : pcieEnable, usb ? usbDisable : pcieDisable, nullptr, nullptr,
            usb ? nullptr : pcieFreeJ1};
}

// The registry as the kernel starts it, with the process listening.
class HostInterfaceRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        kstest::bootKernelChannel();
        // Commands left in the queues by an earlier test would otherwise be counted among those
        // the next FakeProcess receives.
        kstest::drainManagementQueues();
        for (intf_descriptor& slot : interfaces) {
            slot = intf_descriptor{};
            // Clearing the slot is not enough: the type is set to kNoInterface explicitly, the
            // same marker used below for the preferred and active interface.
            slot.interface_type = kNoInterface;
        }
        interfaces_registered = 0;
        preferred_interface = kNoInterface;
        active_interface = kNoInterface;
        globalActiveIf = kNoInterface;
        active_index = kNoActiveIndex;
        reset_count = 0;
        initialStart = 1;
        rtp_interface_down_sent = 0;
        rtp_interface_status = 0;
        first_make_active = 1;
        freeJ1Buffer = interfaceNoJ1FreeFunction;
        gUsbEnables = gPcieEnables = gUsbDisables = gPcieDisables = 0;
    }
    void TearDown() override { kstest::drainManagementQueues(); }

    // Registration order fixes the slots the tests index directly: USB is interfaces[0] and PCIe
    // is interfaces[1]. A failed ASSERT here leaves this helper but does not by itself stop the
    // calling test.
    void registerBoth()
    {
        intf_descriptor usb = descriptor(INTERFACE_TYPE_USB);
        intf_descriptor pcie = descriptor(INTERFACE_TYPE_PCIE);
        ASSERT_EQ(interfaceRegister(&usb), 0);
        ASSERT_EQ(interfaceRegister(&pcie), 0);
    }

    // The flags of every command the process received, in order.
    static std::vector<UINT32> flagsOf(FakeProcess& process)
    {
        std::vector<UINT32> flags;
        for (const Received& r : process.received()) {
            flags.push_back(r.cmd.flags);
        }
        return flags;
    }

    static constexpr UINT32 kUp = QV_CMD_CONTROL | QV_STACK_UP;
    static constexpr UINT32 kDown = QV_CMD_CONTROL | QV_STACK_DOWN;
    // Does not count as a control command, so the tests that filter on QV_CMD_CONTROL drop these
    // drains and keep the UP and DOWN reports.
    static constexpr UINT32 kDrainJ1Tags = QV_CMD_NO_PAY | QV_CMD_FUA;
};

TEST_F(HostInterfaceRegistry, RefusesBadDescriptorsASecondOfOneTypeAndAFourth)
{
    intf_descriptor bad = descriptor(INTERFACE_TYPE_USB);
    // Everything but the version is valid, so the refusal and the console message can come from
    // the version check alone.
    bad.version = 1;
    std::string text = testconsole::consoleOf([&] { EXPECT_EQ(interfaceRegister(&bad), -1); });
    EXPECT_NE(text.find("ERROR: LUN&Interfaces: bad version, got 1, expeted 2"), std::string::npos) << text;

    registerBoth();
    intf_descriptor again = descriptor(INTERFACE_TYPE_USB);
    EXPECT_EQ(interfaceRegister(&again), -1);
    // Refusing the second USB descriptor must not use up a slot: the third type still fits, and
    // the fourth is the one turned away. The final count of 3 shows that none of the refused
    // descriptors was counted.
    intf_descriptor third = descriptor(INTERFACE_TYPE_ESATA);
    EXPECT_EQ(interfaceRegister(&third), 0);
    intf_descriptor fourth = descriptor(INTERFACE_TYPE_ISCSI);
    EXPECT_EQ(interfaceRegister(&fourth), -1);
    EXPECT_EQ(interfaces_registered, 3u);
    EXPECT_NE(lunInterfaceSem, nullptr);
}

TEST_F(HostInterfaceRegistry, TheFirstDownWithNoInterfaceActiveIsPrecededByAnUp)
{
    FakeProcess process;
    registerBoth();
    EXPECT_EQ(interfaceToRTPState(INTERFACE_TYPE_USB, QV_STACK_DOWN, nullptr), 0);
    // One call yields three commands: the UP that was never sent, the J1 drain, then the DOWN. The
    // drain comes before the DOWN, and the DOWN names its interface in the lun field.
    ASSERT_TRUE(process.waitForCommands(3));
    std::vector<UINT32> flags = flagsOf(process);
    EXPECT_EQ(flags, (std::vector<UINT32>{kUp, kDrainJ1Tags, kDown}));
    EXPECT_EQ(process.received()[2].cmd.lun, INTERFACE_TYPE_USB);
    EXPECT_EQ(process.received()[1].cmd.numBlks, 10u);

    // Later DOWNs are reported alone.
    EXPECT_EQ(interfaceToRTPState(INTERFACE_TYPE_USB, QV_STACK_DOWN, nullptr), 0);
    ASSERT_TRUE(process.waitForCommands(5));
    flags = flagsOf(process);
    // The first three entries belong to the first call, so the comparison starts at index 3 and
    // sees just the drain and DOWN of the second.
    EXPECT_EQ(std::vector<UINT32>(flags.begin() + 3, flags.end()), (std::vector<UINT32>{kDrainJ1Tags, kDown}));
}

TEST_F(HostInterfaceRegistry, ResetsWithoutAnActiveInterfaceAreCountedBeforeADownIsReported)
{
    FakeProcess process;
    registerBoth();
    interfaces[0].state = INTERFACE_ENABLED; // USB resets; PCIe is down
    EXPECT_EQ(interfaceResetFromDriver(INTERFACE_TYPE_USB), 0);
    EXPECT_EQ(gPcieEnables, 1) << "the first reset brings up the others";
    // PCIe is marked down again so that the following resets have an interface they could enable.
    // The enable count staying at 1 then shows that they leave it alone.
    interfaces[1].state = INTERFACE_DISABLED;
    // Calls 2 to 81 are 80 resets; with the first one above, reset_count reaches 81 and still
    // nothing has been reported.
    for (int call = 2; call <= 81; ++call) {
        interfaceResetFromDriver(INTERFACE_TYPE_USB);
    }
    EXPECT_EQ(gPcieEnables, 1);
    EXPECT_TRUE(process.received().empty());
    EXPECT_EQ(reset_count, 81u);

    // The 82nd reset crosses the limit: the DOWN goes out, the count returns to 0, and PCIe is
    // enabled a second time, as on a first reset.
    interfaceResetFromDriver(INTERFACE_TYPE_USB);
    ASSERT_TRUE(process.waitForCommands(3));
    std::vector<UINT32> flags = flagsOf(process);
    EXPECT_EQ(flags.back(), kDown);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), kDown), 1);
    EXPECT_EQ(rtp_interface_down_sent, 1);
    EXPECT_EQ(reset_count, 0u);
    EXPECT_EQ(gPcieEnables, 2);
}

TEST_F(HostInterfaceRegistry, TheFirstActivationReportsUpAndTakesTheOthersDown)
{
    FakeProcess process;
    registerBoth();
    ASSERT_EQ(interfaceEnableFromRTP(), 0);
    EXPECT_EQ(gUsbEnables, 1);
    EXPECT_EQ(gPcieEnables, 1);

    // A return of 1 means the interface is the active one, whether it just became so or already
    // was; the losing USB interface gets 0 below and has its disable callback called again.
    EXPECT_EQ(interfaceMakeActive(INTERFACE_TYPE_PCIE), 1);
    EXPECT_EQ(active_interface, INTERFACE_TYPE_PCIE);
    EXPECT_EQ(globalActiveIf, INTERFACE_TYPE_PCIE);
    EXPECT_EQ(interfaces[1].state, INTERFACE_ACTIVE);
    EXPECT_EQ(interfaces[0].state, INTERFACE_DISABLED);
    EXPECT_EQ(gUsbDisables, 1);
    EXPECT_EQ(freeJ1Buffer, pcieFreeJ1);
    ASSERT_TRUE(process.waitForCommands(1));
    EXPECT_EQ(flagsOf(process), std::vector<UINT32>{kUp});

    EXPECT_EQ(interfaceMakeActive(INTERFACE_TYPE_PCIE), 1);
    EXPECT_EQ(interfaceMakeActive(INTERFACE_TYPE_USB), 0);
    EXPECT_EQ(gUsbDisables, 2) << "a rival is taken down";
    EXPECT_EQ(active_interface, INTERFACE_TYPE_PCIE);
}

TEST_F(HostInterfaceRegistry, TheShellListsTheInterfacesAndTheActiveManager)
{
    FakeProcess process;
    registerBoth();
    // An ASSERT inside a lambda leaves just the lambda, so the wrapper is what stops the test if
    // the preparation fails. Running it under consoleOf also keeps its output off the test's
    // console.
    ASSERT_NO_FATAL_FAILURE(testconsole::consoleOf([&] {
        ASSERT_EQ(interfaceEnableFromRTP(), 0);
        ASSERT_EQ(interfaceMakeActive(INTERFACE_TYPE_PCIE), 1);
        ASSERT_TRUE(process.waitForCommands(1));
    }));
    EXPECT_EQ(testconsole::consoleOf([] { vx::shellExecute("interfacesShow"); }),
              "USB interface is DISABLED\nPCIe/Thunderbolt interface is ACTIVE\n"
              "Active J1 management is from PCIe/Thunderbolt\n"
              "rtp_interface_status = 1 rtp_interface_down_sent = 0 first_make_active = 0 reset_count = 0\n");
}

TEST_F(HostInterfaceRegistry, StackDownAndUpAreReportedAlternately)
{
    FakeProcess process;
    registerBoth();
    ASSERT_EQ(interfaceEnableFromRTP(), 0);
    ASSERT_EQ(interfaceMakeActive(INTERFACE_TYPE_USB), 1);
    ASSERT_TRUE(process.waitForCommands(1));

    interfaceStateChange(INTERFACE_TYPE_USB, QV_STACK_DOWN);
    EXPECT_EQ(active_interface, kNoInterface);
    EXPECT_EQ(interfaces[0].state, INTERFACE_ENABLED);
    // A repeated DOWN, and the repeated UP below, must add no report: four state changes give one
    // DOWN and one UP.
    interfaceStateChange(INTERFACE_TYPE_USB, QV_STACK_DOWN);
    interfaceStateChange(INTERFACE_TYPE_USB, QV_STACK_UP);
    interfaceStateChange(INTERFACE_TYPE_USB, QV_STACK_UP);
    EXPECT_EQ(active_interface, INTERFACE_TYPE_USB);

    // UP, the DOWN with its J1 drains (on the report and on leaving ACTIVE), UP.
    ASSERT_TRUE(process.waitForCommands(5));
    std::vector<UINT32> reports;
    for (UINT32 f : flagsOf(process)) {
        if ((f & QV_CMD_CONTROL) != 0) {
            reports.push_back(f);
        }
    }
    EXPECT_EQ(reports, (std::vector<UINT32>{kUp, kDown, kUp}));
}

// The process counts its transports up and down by the full reports only:
// a wake after a full DOWN (a host gone, another resuming the link) is
// reported as a full UP, a wake after a sleep as the UP of no change.
TEST_F(HostInterfaceRegistry, AWakeEndsTheDownSentInTheProcesssCount)
{
    FakeProcess process;
    registerBoth();
    ASSERT_EQ(interfaceEnableFromRTP(), 0);
    ASSERT_EQ(interfaceMakeActive(INTERFACE_TYPE_USB), 1);
    ASSERT_TRUE(process.waitForCommands(1));

    interfaceStateChange(INTERFACE_TYPE_USB, QV_STACK_DOWN);
    interfaceStateChange(INTERFACE_TYPE_USB, QV_STACK_UP_NO_CHANGE);
    // The wake alone does not end the sequence: the interface is made active again here, so that
    // the sleep that follows starts from an active interface.
    ASSERT_EQ(interfaceMakeActive(INTERFACE_TYPE_USB), 1);
    interfaceStateChange(INTERFACE_TYPE_USB, QV_STACK_DOWN_NO_CHANGE);
    interfaceStateChange(INTERFACE_TYPE_USB, QV_STACK_UP_NO_CHANGE);

    constexpr UINT32 kAsleep = QV_CMD_CONTROL | QV_STACK_DOWN_NO_CHANGE;
    constexpr UINT32 kAwake = QV_CMD_CONTROL | QV_STACK_UP_NO_CHANGE;
    // The DOWNs bring J1 drains of their own among the reports.
    auto reports = [&] {
        std::vector<UINT32> control;
        for (UINT32 f : flagsOf(process)) {
            if ((f & QV_CMD_CONTROL) != 0) {
                control.push_back(f);
            }
        }
        return control;
    };
    // Polls on the number of control reports, not on all commands, because drains would make a
    // plain command count reach its target too early.
    EXPECT_TRUE(testwait::eventually([&] { return reports().size() >= 5; }));
    EXPECT_EQ(reports(), (std::vector<UINT32>{kUp, kDown, kUp, kAsleep, kAwake}));
}

TEST_F(HostInterfaceRegistry, LunGeometryIsBoundedTo256Luns)
{
    EXPECT_EQ(msSetMaxLUN(256), -1);
    EXPECT_EQ(msSetMaxLUN(4), 0);
    EXPECT_EQ(msGetMaxLUN(), 4u);
    // LUN 255 is accepted although the maximum was just set to 4, so the bound here is the fixed
    // 256. The value needs more than 32 bits, which would expose a truncated LBA.
    EXPECT_EQ(msSetMaxLBA(255, 0x123456789ull), 0);
    EXPECT_EQ(msGetMaxLBA(255), 0x123456789ull);
    EXPECT_EQ(msSetMaxLBA(256, 1), -1);
    // An index out of range reads as 0, not as an error code.
    EXPECT_EQ(msGetMaxLBA(256), 0u);
}

} // namespace
