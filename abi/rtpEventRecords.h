// The events the kernel's drivers post to the storage process on "/PNPMQ0":
// one 16-byte message each, the event id first.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

namespace zelko::abi {

enum RtpEventId : UINT32 {
    RTP_EVENT_DRIVE_INSERT = 0,
    RTP_EVENT_DRIVE_REMOVE = 1,
    RTP_EVENT_OVER_TEMPERATURE = 2,
    RTP_EVENT_POWER_DOWN_REQUEST = 3,
    RTP_EVENT_DISK_CHANGE_DETECTED = 4,
    RTP_EVENT_DRIVE_START_FAILED = 5,
    RTP_EVENT_ADAPTER_ERROR = 6,
    RTP_EVENT_SET_HARDWARE_UNIT_FAILURE = 7,
    RTP_EVENT_CLEAR_HARDWARE_UNIT_FAILURE = 8,
    RTP_EVENT_DRIVE_ENUMERATE_DONE = 9,
    RTP_EVENT_HIGH_J1_ALLOCATE_RETRIES = 10,
};

// The disk form; the simple form uses only the id, the others the words
// after it as their parameters.
struct RtpEventMessage {
    UINT32 eventID;
    UINT32 adapterID;
    UINT32 driveID;
    INT32 seqno;
};
static_assert(sizeof(RtpEventMessage) == 16 && offsetof(RtpEventMessage, driveID) == 8);

constexpr int kRtpEventQueueMessages = 128;

} // namespace zelko::abi
