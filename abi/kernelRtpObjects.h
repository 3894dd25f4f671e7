// The named objects of the kernel-process channel, with the parameters
// that both sides open them with (whichever side comes first creates them).
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

// Shared regions of the channel and their layout.
constexpr const char* kUsbCmdRespName = "/usbCmdResp";
constexpr UINT32 kUsbCmdRespSize = 16384;
constexpr UINT32 kUsbRequestQueueOffset = 0;
constexpr UINT32 kUsbResponseQueueOffset = 4096;
constexpr UINT32 kMultiResponseQueueOffset = 12288;

constexpr const char* kUsbSgListName = "/usbSgList";
constexpr UINT32 kUsbSgListSize = 4164;

constexpr const char* kResRelName = "/resRel";
constexpr UINT32 kResRelSize = 8192;
constexpr UINT32 kResRelResponseQueueOffset = 4096;

// The management queues: whole messages, the command block first.
constexpr const char* kQvToRtpQName = "/qvToRtpQ";
constexpr const char* kQvFromRtpQName = "/qvFromRtpQ";
constexpr int kMgmtQueueMessages = 16;
constexpr size_t kMgmtQueueMessageSize = 0x10000;

// The multi-issue path's native queues.
constexpr const char* kMultiCommandNativeQName = "/multicommandNativeQ";
constexpr const char* kMultiResRelNativeQName = "/multiResRelNativeQ";
constexpr int kNativeQueueMessages = 1024;

// One disk completion queue per slot: kDiskIOCompleteQName, a hyphen and
// the slot number in two digits.
constexpr const char* kDiskIOCompleteQName = "/diskIOCompleteQ";
constexpr const char* kDiskIOCompleteQNameFormat = "%s-%02u";
constexpr int kDiskIOCompleteQueues = 12;
constexpr int kDiskIOCompleteQueueMessages = 32;
constexpr size_t kDiskIOCompleteMessageSize = 16;

// Doorbells.
constexpr const char* kCommandSemName = "/commandsem";
constexpr const char* kResponseSemName = "/responsesem";
constexpr const char* kMultiResponseSemName = "/multmultiiresponsesem";
