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

// The disk form. The simple form uses only the id; the one-parameter form
// carries its parameter in the second word, the hardware form its
// hardware id in the second and its failure bitmap in the third.
struct RtpEventMessage {
    UINT32 eventID;
    UINT32 adapterID; // param, hardwareId
    UINT32 driveID;   // the slot; failureBitmap
    INT32 seqno;      // insertion sequence number, 0 in removals
};
static_assert(sizeof(RtpEventMessage) == 16);
static_assert(offsetof(RtpEventMessage, adapterID) == 4 && offsetof(RtpEventMessage, driveID) == 8 &&
              offsetof(RtpEventMessage, seqno) == 12);

constexpr int kRtpEventQueueMessages = 128;

// Hardware ids: a unit kind in the low bits, a unit number bit in the top
// byte.
constexpr UINT32 HARDWARE_CONTROLLER_BLADE = 1;
constexpr UINT32 HARDWARE_EXPANDER_BLADE = 2;
constexpr UINT32 HARDWARE_FAN_UNIT = 4;
constexpr UINT32 HARDWARE_POWER_SUPPLY = 8;
constexpr UINT32 HARDWARE_CHASSIS_BATTERY = 16;
constexpr UINT32 HARDWARE_CONTROLLER_BATTERY = 32;
constexpr int HARDWARE_NUMBER_LSB = 24;
constexpr UINT32 HARDWARE_NUMBER_MASK = 0xFF000000;
constexpr UINT32 hardwareNumberUnit(int n) { return 1u << (HARDWARE_NUMBER_LSB + n); }
constexpr UINT32 HARDWARE_NUMBER_UNIT_0 = hardwareNumberUnit(0);
constexpr UINT32 HARDWARE_NUMBER_UNIT_1 = hardwareNumberUnit(1);
constexpr UINT32 HARDWARE_NUMBER_UNIT_7 = hardwareNumberUnit(7);
constexpr UINT32 HARDWARE_NUMBER_UNIT_ALL = HARDWARE_NUMBER_MASK;
constexpr UINT32 HARDWARE_CONTROLLER_BLADE_0 = HARDWARE_NUMBER_UNIT_0 | HARDWARE_CONTROLLER_BLADE;
constexpr UINT32 HARDWARE_CONTROLLER_BLADE_1 = HARDWARE_NUMBER_UNIT_1 | HARDWARE_CONTROLLER_BLADE;
constexpr UINT32 HARDWARE_CONTROLLER_BLADE_ALL = HARDWARE_NUMBER_UNIT_ALL | HARDWARE_CONTROLLER_BLADE;
constexpr UINT32 HARDWARE_EXPANDER_BLADE_0 = HARDWARE_NUMBER_UNIT_0 | HARDWARE_EXPANDER_BLADE;
constexpr UINT32 HARDWARE_EXPANDER_BLADE_1 = HARDWARE_NUMBER_UNIT_1 | HARDWARE_EXPANDER_BLADE;
constexpr UINT32 HARDWARE_EXPANDER_BLADE_ALL = HARDWARE_NUMBER_UNIT_ALL | HARDWARE_EXPANDER_BLADE;
constexpr UINT32 HARDWARE_FAN_UNIT_0 = HARDWARE_NUMBER_UNIT_0 | HARDWARE_FAN_UNIT;
constexpr UINT32 HARDWARE_POWER_SUPPLY_0 = HARDWARE_NUMBER_UNIT_0 | HARDWARE_POWER_SUPPLY;
constexpr UINT32 HARDWARE_POWER_SUPPLY_1 = HARDWARE_NUMBER_UNIT_1 | HARDWARE_POWER_SUPPLY;
constexpr UINT32 HARDWARE_CHASSIS_BATTERY_0 = HARDWARE_NUMBER_UNIT_0 | HARDWARE_CHASSIS_BATTERY;
constexpr UINT32 HARDWARE_CHASSIS_BATTERY_1 = HARDWARE_NUMBER_UNIT_1 | HARDWARE_CHASSIS_BATTERY;
constexpr UINT32 HARDWARE_CONTROLLER_BATTERY_0 = HARDWARE_NUMBER_UNIT_0 | HARDWARE_CONTROLLER_BATTERY;
constexpr UINT32 HARDWARE_CONTROLLER_BATTERY_1 = HARDWARE_NUMBER_UNIT_1 | HARDWARE_CONTROLLER_BATTERY;
static_assert(HARDWARE_CONTROLLER_BLADE_1 == 0x02000001 && HARDWARE_CONTROLLER_BATTERY_1 == 0x02000020 &&
              HARDWARE_NUMBER_UNIT_7 == 0x80000000);

} // namespace zelko::abi
