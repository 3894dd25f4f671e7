// Public names of the objects the kernel and the storage process share:
// message queues, named semaphores, shared-data regions and the kernel
// devices the process opens.
#pragma once

namespace zelko::abi {

// Message queues.
constexpr const char* kQvToRtpQName = "/qvToRtpQ";
constexpr const char* kQvFromRtpQName = "/qvFromRtpQ";
constexpr const char* kPnpMsgQName = "/PNPMQ0";
// The second plug-and-play queue, made beside the first at start-up.
constexpr const char* kPnpMsgQ1Name = "/PNPMQ1";
constexpr const char* kDebugMsgQInName = "/debugMsgQIn";
constexpr const char* kDebugMsgQOutName = "/debugMsgQOut";
constexpr const char* kMultiCommandNativeQName = "/multicommandNativeQ";
constexpr const char* kMultiResRelNativeQName = "/multiResRelNativeQ";
// One completion queue per slot: this name, a hyphen and the slot number in
// two digits ("/diskIOCompleteQ-03").
constexpr const char* kDiskIOCompleteQName = "/diskIOCompleteQ";
constexpr const char* kDiskIOCompleteQFormat = "%s-%02u";

// Named semaphores.
constexpr const char* kCommandSemName = "/commandsem";
constexpr const char* kResponseSemName = "/responsesem";
constexpr const char* kMultiResponseSemName = "/multmultiiresponsesem";

// Shared-data regions of the command channel.
constexpr const char* kUsbCmdRespName = "/usbCmdResp";
constexpr const char* kUsbSgListName = "/usbSgList";
constexpr const char* kResRelName = "/resRel";

// Kernel devices.
constexpr const char* kDiskDeviceName = "/disk";
constexpr const char* kIxoRegisterDeviceName = "/IXO_REGISTER";

} // namespace zelko::abi
