#include "tests/support/transportstandin/ScriptedUsb.h"

#include <cstdio>

#include "kernel/board/bspPlatform.h"
#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "platform/vx/tickLib.h"

namespace standin {
namespace {

constexpr size_t kProductNameBytes = 64;
// A bound for a host call's wait on the device, not a timing: the process
// may hold a command while its journal drains on a loaded host.
constexpr int kHostWaitSeconds = 120;

usb3test::ScriptedTcd* controller = nullptr;
char productName[kProductNameBytes] = "Zelko";

} // namespace

void scriptedUsbRegister()
{
    usb3test::ScriptedTcdIdentity identity;
    bspUsbProductNameAndIDGet(&identity.productId, productName, sizeof(productName));
    identity.product = productName;
    identity.serial = gUsbZelkoSerialString;
    auto* made = new usb3test::ScriptedTcd(identity); // lives as long as the kernel
    if (!made->added()) {
        printf("standin: the scripted USB controller did not register\n");
        delete made;
        return;
    }
    made->setHostWait(kHostWaitSeconds * vx::sysClkRateGet());
    controller = made;
}

usb3test::ScriptedTcd* scriptedUsb() { return controller; }

} // namespace standin
