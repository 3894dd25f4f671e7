#include "ixo/system/SystemStatusPool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "abi/ixoRegisterRecords.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/Trace.h"
#include "ixo/system/LEDMan.h"
#include "ixo/system/SystemManager.h"

namespace {

Trace sspTraceVRBHFlow("ssp", "vrbh", "flow", false);
Trace sspTraceVRBMFlow("ssp", "vrbm", "flow", false);
Trace sspTraceVRBLFlow("ssp", "vrbl", "flow", false);
Trace sspTraceErrorFlow("ssp", "error", "flow", true);

constexpr unsigned kUnits = 2;
constexpr UINT32 kHealthy = 1;
constexpr UINT32 kFailed = 0;

void printBladeHealthSet(UINT32 unit, UINT32 value)
{
    printf("%s: num = 0x%08X; value = 0x%08X\n", "bladeHealthSet", static_cast<unsigned>(unit),
           static_cast<unsigned>(value));
}

const char* faultLedName(UINT8 state)
{
    static constexpr const char* kNames[] = {"OFF", "RED", "GREEN", "AMBER"};
    return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "?????";
}

unsigned long decimal(const char* text) { return strtoul(text, nullptr, 10); }

void printUsage(std::ostream& out, const char* name)
{
    out << name << " requires 2 arguments: <stat-name> [ <index> [ <num> ] ] <val>" << std::endl
        << "<stat-name> can be:      dump blade exp psu tray speed fan" << std::endl
        << " 1 Index   required for: blade exp psu" << std::endl
        << "No Index   required for: tray" << std::endl
        << " 2 Indices required for: speed fan" << std::endl
        << "<val>                is: value of the stat" << std::endl;
}

} // namespace

SystemStatusPool::HardwareItem SystemStatusPool::hardwareMap[hardwareItemCount] = {
    {0x01000001, {0}, HARDWARE_BLADE, 0},
    {0x02000001, {0}, HARDWARE_BLADE, 1},
    {0x01000002, {0}, HARDWARE_EXPANDER_BLADE, 0},
    {0x02000002, {0}, HARDWARE_EXPANDER_BLADE, 1},
    {0x01000004, {0}, 0x04, 0},
    {0x01000008, {0}, HARDWARE_POWER_SUPPLY, 0},
    {0x02000008, {0}, HARDWARE_POWER_SUPPLY, 1},
    {0x01000010, {0}, 0x10, 0},
    {0x02000010, {0}, 0x10, 1},
    {0x01000020, {0}, 0x20, 0},
    {0x02000020, {0}, 0x20, 1},
};

SystemStatusPool* SystemStatusPool::GetInstance()
{
    static SystemStatusPool instance;
    return &instance;
}

StatusCode SystemStatusPool::Initialize()
{
    if (mInitialized) {
        return StatusCode::Success;
    }
    mLEDMan = LEDMan::GetInstance();
    (void)mLEDMan->Initialize(); // without the device the fault LED is only remembered
    mLEDManReady = true;
    sspTraceErrorFlow << "SystemStatusPool"
                      << ":" << __LINE__ << " "
                      << "SystemStatusPool: Init compleat" << std::endl;
    mInitialized = true;
    return StatusCode::Success;
}

bool SystemStatusPool::SetHealth(UINT32 kind, UINT32 unit, UINT32 value)
{
    if (unit >= kUnits) {
        return false;
    }
    UINT32* words = nullptr;
    switch (kind) {
    case HARDWARE_BLADE:
        words = mBladeHealth;
        break;
    case HARDWARE_EXPANDER_BLADE:
        words = mExpanderBladeHealth;
        break;
    case HARDWARE_POWER_SUPPLY:
        words = mPowerSupplyHealth;
        break;
    default:
        return false;
    }
    LockObject::ExclusiveLockInstance hold(&mPoolLock);
    words[unit] = value;
    return true;
}

UINT32 SystemStatusPool::GetHealth(UINT32 kind, unsigned unit)
{
    if (unit >= kUnits) {
        return kFailed;
    }
    LockObject::SharedLockInstance hold(&mPoolLock);
    switch (kind) {
    case HARDWARE_BLADE:
        return mBladeHealth[unit];
    case HARDWARE_EXPANDER_BLADE:
        return mExpanderBladeHealth[unit];
    case HARDWARE_POWER_SUPPLY:
        return mPowerSupplyHealth[unit];
    default:
        return kFailed;
    }
}

void SystemStatusPool::TurnFaultLEDOff()
{
    if (SysFaultLED.exchange(FAULT_LED_OFF) != FAULT_LED_OFF && mLEDManReady) {
        mLEDMan->SetLED(zelko::abi::IXO_REGISTER_LED_SYS_FAULT_SET, 0);
    }
}

void SystemStatusPool::LogHardwareHealthStatus(RtpEventHardwareId id, unsigned long failureBits)
{
    static constexpr const char* kName = "LogHardwareHealthStatus";
    printf("%s: In hardwareId = 0x%08X;  failureBitmap = 0x%08lX\n", kName, static_cast<unsigned>(id), failureBits);
    for (HardwareItem& item : hardwareMap) {
        if ((id & item.mask) != item.mask) {
            continue;
        }
        const UINT32 bits = item.failureBits.fetch_or(static_cast<UINT32>(failureBits)) | failureBits;
        printf("%s: error = 0x%08lX\n", kName, static_cast<unsigned long>(bits));
        if (bits == 0) {
            continue;
        }
        if (item.kind == HARDWARE_BLADE) {
            printBladeHealthSet(item.unit, kFailed);
        } else if (item.kind == HARDWARE_EXPANDER_BLADE) {
            printf("%s: HARDWARE_EXPANDER_BLADE\n", kName);
        }
        if (SetHealth(item.kind, item.unit, kFailed)) {
            TurnFaultLEDOff();
        }
    }
    printf("%s: Out\n", kName);
}

void SystemStatusPool::ClearHardwareHealthStatus(RtpEventHardwareId id, unsigned long failureBits)
{
    for (HardwareItem& item : hardwareMap) {
        if ((id & item.mask) != item.mask) {
            continue;
        }
        const UINT32 left = item.failureBits.fetch_and(~static_cast<UINT32>(failureBits)) & ~failureBits;
        if (left != 0) {
            continue;
        }
        if (item.kind == HARDWARE_BLADE && item.unit < kUnits) {
            printBladeHealthSet(item.unit, kHealthy);
        }
        if (SetHealth(item.kind, item.unit, kHealthy)) {
            TurnFaultLEDOff();
        }
    }
}

void SystemStatusPool::dump(std::ostream& out)
{
    LockObject::SharedLockInstance hold(&mPoolLock);
    out << "SystemStatusPool:" << std::endl
        << " SysFaultLED is " << faultLedName(SysFaultLED) << std::endl
        << std::endl;
}

int SystemStatusPool::sspTestCommandHandler(int argc, char** argv, std::ostream& out)
{
    SystemStatusPool* pool = GetInstance();
    if (argc < 2) {
        printUsage(out, argv[0]);
        return 0;
    }
    const char* name = argv[1];
    if (strcmp(name, "dump") == 0) {
        pool->dump(out);
        return 0;
    }
    bool known = false;
    bool changed = false;
    if (strcmp(name, "tray") == 0 && argc >= 3) {
        known = true;
        LockObject::ExclusiveLockInstance hold(&pool->mPoolLock);
        pool->mTrayValue = static_cast<UINT32>(decimal(argv[2]));
        changed = true;
    } else if (argc == 4 && (strcmp(name, "blade") == 0 || strcmp(name, "exp") == 0 || strcmp(name, "psu") == 0)) {
        known = true;
        const UINT32 unit = static_cast<UINT32>(decimal(argv[2]));
        const UINT32 value = static_cast<UINT32>(decimal(argv[3]));
        const UINT32 kind = name[0] == 'b'   ? HARDWARE_BLADE
                            : name[0] == 'e' ? HARDWARE_EXPANDER_BLADE
                                             : HARDWARE_POWER_SUPPLY;
        if (kind == HARDWARE_BLADE) {
            printBladeHealthSet(unit, value);
        }
        changed = pool->SetHealth(kind, unit, value);
    } else if (argc == 5 && (strcmp(name, "speed") == 0 || strcmp(name, "fan") == 0)) {
        known = true;
        const unsigned long i = decimal(argv[2]);
        const unsigned long j = decimal(argv[3]);
        if (i < kUnits && j < kUnits) {
            LockObject::ExclusiveLockInstance hold(&pool->mPoolLock);
            (name[0] == 's' ? pool->mSpeedValues : pool->mFanValues)[i][j] = static_cast<UINT32>(decimal(argv[4]));
            changed = true;
        }
    }
    if (!known) {
        printUsage(out, argv[0]);
        return 0;
    }
    if (changed) {
        pool->TurnFaultLEDOff();
    }
    return 0;
}

void SystemManager::LogHardwareHealthStatus(RtpEventHardwareId id, unsigned long failureBits)
{
    mSystemStatusPool->LogHardwareHealthStatus(id, failureBits);
}

void SystemManager::ClearHardwareHealthStatus(RtpEventHardwareId id, unsigned long failureBits)
{
    mSystemStatusPool->ClearHardwareHealthStatus(id, failureBits);
}

namespace {

ConsoleCommand sspCommand("ssp", "Test SystemStatusPool", SystemStatusPool::sspTestCommandHandler, "", false);

} // namespace
