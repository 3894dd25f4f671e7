// The hardware health status pool: the failures the kernel reports for the
// chassis units (blades, expander blades, power supplies and others), a
// health word per unit of the kinds that have one, and the state of the
// system fault LED, which every health change turns off.
#pragma once

#include <atomic>
#include <ostream>

#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class LEDMan;

// One hardware unit: a unit bit (0x01000000 unit 0, 0x02000000 unit 1) and
// a kind bit (0x01 blade, 0x02 expander blade, 0x08 power supply, ...).
using RtpEventHardwareId = UINT32;

class SystemStatusPool {
public:
    enum HardwareKind : UINT32 {
        HARDWARE_BLADE = 0x01,
        HARDWARE_EXPANDER_BLADE = 0x02,
        HARDWARE_POWER_SUPPLY = 0x08,
    };
    enum FaultLEDState : UINT8 { FAULT_LED_OFF = 0, FAULT_LED_RED = 1, FAULT_LED_GREEN = 2, FAULT_LED_AMBER = 3 };

    struct HardwareItem {
        UINT32 mask;
        std::atomic<UINT32> failureBits;
        UINT32 kind;
        UINT32 unit;
    };
    static constexpr unsigned hardwareItemCount = 11;
    static HardwareItem hardwareMap[hardwareItemCount];

    static SystemStatusPool* GetInstance();
    SystemStatusPool(const SystemStatusPool&) = delete;
    SystemStatusPool& operator=(const SystemStatusPool&) = delete;

    StatusCode Initialize();
    void LogHardwareHealthStatus(RtpEventHardwareId id, unsigned long failureBits);
    void ClearHardwareHealthStatus(RtpEventHardwareId id, unsigned long failureBits);
    void dump(std::ostream& out);

    // Console "ssp".
    static int sspTestCommandHandler(int argc, char** argv, std::ostream& out);

    // The health word (1 healthy, 0 failed) of a kind that has one; 0 for
    // other kinds and units.
    UINT32 GetHealth(UINT32 kind, unsigned unit);
    UINT8 GetSysFaultLED() const { return SysFaultLED; }

private:
    SystemStatusPool() = default;

    // Sets the health word of a kind that has one; false for other kinds
    // or a unit out of range.
    bool SetHealth(UINT32 kind, UINT32 unit, UINT32 value);
    void TurnFaultLEDOff();

    bool mInitialized = false;
    LockObject mPoolLock{"SysStatPoolLock", 0};
    LEDMan* mLEDMan = nullptr;
    bool mLEDManReady = false;
    UINT32 mPowerSupplyHealth[2] = {1, 1};
    UINT32 mBladeHealth[2] = {1, 1};
    UINT32 mExpanderBladeHealth[2] = {1, 1};
    UINT32 mTrayValue = 0;
    UINT32 mSpeedValues[2][2] = {};
    UINT32 mFanValues[2][2] = {};
    std::atomic<UINT8> SysFaultLED{FAULT_LED_OFF};
};
