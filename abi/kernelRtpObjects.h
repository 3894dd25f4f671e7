// The sizes, layouts and queue parameters of the kernel-process channel's
// named objects (their names are in abi/objectNames.h). Both sides open
// them with these parameters; whichever comes first creates them.
#pragma once

#include <cstddef>

#include "abi/objectNames.h"
#include "platform/vx/vxTypes.h"

namespace zelko::abi {

// "/usbCmdResp": the request ring, the single-issue response ring and the
// multi-issue response ring.
constexpr UINT32 kUsbCmdRespSize = 16384;
constexpr UINT32 kUsbRequestQueueOffset = 0;
constexpr UINT32 kUsbResponseQueueOffset = 4096;
constexpr UINT32 kMultiResponseQueueOffset = 12288;

// "/usbSgList": one qvSgList.
constexpr UINT32 kUsbSgListSize = 4164;

// "/resRel": the resource-release response ring.
constexpr UINT32 kResRelSize = 8192;
constexpr UINT32 kResRelResponseQueueOffset = 4096;

// "/qvToRtpQ" and "/qvFromRtpQ": whole messages, the command block first.
constexpr int kMgmtQueueMessages = 16;
constexpr size_t kMgmtQueueMessageSize = 0x10000;

// "/multicommandNativeQ" and "/multiResRelNativeQ".
constexpr int kNativeQueueMessages = 1024;

// "/diskIOCompleteQ-NN", one per slot.
constexpr unsigned kDiskIOCompleteQueues = 12;
constexpr int kDiskIOCompleteQueueMessages = 32;
constexpr size_t kDiskIOCompleteMessageSize = 16;

} // namespace zelko::abi
