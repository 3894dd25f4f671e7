// The reset storm the reconnect does not stop: with the interrupt task held,
// the 17th interrupt finds no free record and asks for the reboot, which
// the mass-storage function carries out at the next bus reset. In a child
// process, in lab mode (the rebooting task stops, the unit stays up).
#include <gtest/gtest.h>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"
#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/logLib.h"
#include "platform/vx/taskLib.h"
#include "tests/kernel/transport/usb3/plx/PlxTaskHold.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace {

using testwait::eventually;
using vx::UsbCableType;

class PlxResetSpamReboot : public teststate::TempStateFolderTest {};

// Suspend and resume alternate, one interrupt each, until a record is
// missing; returns the records queued.
UINT64 interruptUntilNoRecordIsFree(usb3test::PlxOnModel& plx)
{
    const UINT64 first = nextIrqSeqno;
    for (int i = 0; i < 64 && usbMscRequestResetSpamRebootRequested() == FALSE; ++i) {
        const UINT64 before = nextIrqSeqno;
        if (!plx.send(vx::usbCableMessage(i % 2 == 0 ? UsbCableType::Suspend : UsbCableType::Resume))) {
            break;
        }
        (void)eventually([before] { return nextIrqSeqno != before || usbMscRequestResetSpamRebootRequested(); });
    }
    return nextIrqSeqno - first;
}

TEST_F(PlxResetSpamReboot, SeventeenInterruptsWithTheTaskHeldThenABusResetReboot)
{
    childtest::Outcome outcome = childtest::inChild([&] {
        // Room for every deferred line of the storm: on a loaded host the
        // log task can fall far behind the interrupt routine, whose lines
        // a full queue drops.
        if (vx::logInit(-1, 1024) != OK) {
            return 8;
        }
        vx::edrSystemDebugModeSet(TRUE);
        // Left to the end of the child: its interrupt task stops in the reboot.
        auto* plx = new usb3test::PlxOnModel;
        if (usbTgtMscInit(1) != OK || !plx->linkUp(vx::UsbCableSpeed::Super)) {
            return 2;
        }
        usb_plx_tcd_data* tcd = plx->tcdData();
        if (!eventually([tcd] { return vx::dllEmpty(&tcd->irqBoxPendList) && usbMscNumPendingSRR() == 0; })) {
            return 3;
        }
        auto* hold = new plxtest::PlxTaskHold(*plx);
        if (!hold->entered()) {
            return 4;
        }
        printf("records queued: %llu\n", static_cast<unsigned long long>(interruptUntilNoRecordIsFree(*plx)));
        if (usbMscRequestResetSpamRebootRequested() == FALSE) {
            return 5;
        }
        if (!plx->send(vx::usbCableBusReset(vx::UsbCableSpeed::Super))) {
            return 6;
        }
        hold->release();
        const auto task = static_cast<TASK_ID>(tcd->isrHandlerThread);
        if (!eventually([task] { return vx::taskIsSuspended(task) == TRUE; })) {
            return 7;
        }
        printf("stored reason: %s\n", teststate::hostRead(stateFolder() + "/bd0/RebootReason").c_str());
        vx::logFlush(); // the interrupt routine's deferred lines
        fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    testconsole::expectInOrder(outcome.output, {"records queued: 16\n", "Kernel requested reboot\n",
                                                "stored reason: USB reset spam reboot (KTW-12697)\n"});
    // The routine's line may be one a full log queue dropped, which the
    // log task then reports.
    EXPECT_TRUE(outcome.output.find("irqBoxFreeList exhausted; assuming USB reset spam (KTW-12697)") !=
                    std::string::npos ||
                outcome.output.find(" log messages lost.\n") != std::string::npos)
        << outcome.output;
}

} // namespace
