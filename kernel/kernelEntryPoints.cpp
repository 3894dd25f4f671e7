#include "kernel/kernelEntryPoints.h"

#include "kernel/board/bspCore.h"
#include "kernel/board/sysBootLine.h"
#include "kernel/board/sysHwInit.h"
#include "kernel/board/sysSmp.h"
#include "kernel/kernelStartup.h"
#include "kernel/services/customSystemCalls.h"
#include "kernel/services/diagReroute.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "kernel/services/oxProcfs.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdAttach.h"
#include "kernel/transport/usb3/massStorage/usbMscFunction.h"

vx::KernelEntryPoints kernelEntryPoints()
{
    vx::KernelEntryPoints entries{};
    entries.sysHwInit0 = sysHwInit0;
    entries.sysHwInit = sysHwInit;
    entries.initGroupUsrInit = quillonVastInitGroupUsrInit;
    entries.sysNvRamGet = sysNvRamGet;
    entries.sysHwInit2 = sysHwInit2;
    entries.sysClkEnable = sysClkEnable;
    entries.edrStubInit = edrStubInit;
    entries.oxProcfsInit = oxProcfsInit;
    entries.drDrvLaunch = drDrvLaunch;
    entries.usrExtraIoInit = usrExtraIoInit;
    entries.qvRegisterSysCalls = qvRegisterSysCalls;
    entries.sysCpuEnable = sysCpuEnable;
    // TODO(network): usrBootlineNetIfInit, the network interface from the boot line.
    entries.usrShellCmdInit = usrShellCmdInit;
    entries.initGroupUsrRoot = quillonVastInitGroupUsrRoot;
    entries.usrAppInit = usrAppInit;
    entries.initGroupUsrAppInit = quillonVastInitGroupUsrAppInit;
    entries.usrRtpAppInit = usrRtpAppInit;
    entries.usrUsbTgtInit = usrUsbTgtInit;
    // The driver reports its own registration failure.
    entries.usrUsbPlxTcdInit = [] { (void)usrUsbPlxTcdInit(); };
    entries.usrUsbTgtMscInit = usrUsbTgtMscInit;
    entries.sysToMonitor = sysToMonitor;
    return entries;
}
