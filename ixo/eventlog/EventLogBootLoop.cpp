#include "ixo/eventlog/EventLogBootLoop.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "ixo/eventlog/EventLogHost.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SoftwareVersion.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/stdioLib.h"

QV_ATOMIC32 EventLogManager::delayELMwrites = 0;
QV_ATOMIC32 EventLogManager::uncleanShutdown = 0;

namespace {

struct QvPlatform {
    char code;
    std::string_view name;
};

// "QV" serials: the 8th character names the exact platform.
constexpr std::array<QvPlatform, 11> kQvPlatforms{{
    {'0', "Quillex"},
    {'2', "Zelkina"},
    {'4', "Marpisk"},
    {'8', "Marpisk"},
    {'5', "Zelko3"},
    {'A', "Zelko3"},
    {'7', "ZelkoNAS"},
    {'9', "Tramblet"},
    {'B', "R430j"},
    {'b', "R430j"},
    {'C', "R430ks"},
}};

struct OxPlatform {
    std::string_view code;
    std::string_view prefix;
    // Empty: the reported name is shown.
    std::string_view shown;
};

// "OX" serials: characters 8 to 10 name the start of the platform name.
constexpr std::array<OxPlatform, 15> kOxPlatforms{{
    {"010", "Vusk", ""},
    {"017", "T2/Nubo", "T2"},
    {"01E", "T2/Nubo", "T2"},
    {"019", "T2/Nubo", "Nubo"},
    {"01A", "T3", ""},
    {"023", "T3Y", ""},
    {"020", "Balosk", ""},
    {"024", "Osk", ""},
    {"027", "Vorump", ""},
    {"01C", "Cindralo", ""},
    {"02D", "FENN-O", ""},
    {"01D", "K2", ""},
    {"022", "Pixol", ""},
    {"026", "Tolven", ""},
    {"021", "K2", "T1"},
}};

constexpr size_t kCodeAt = 7;
constexpr size_t kOxCodeLength = 3;

constexpr const char* kNoSerial = "[ NO SERIAL ]";
constexpr int kBatteryFlag = 0x2;
constexpr size_t kMaxPlatformName = 64;
constexpr UINT16 kVoltageScalingBits = 0x7;
constexpr const char* kAmitLogPath = "/bd0/amitLog";
constexpr const char* kHibLogPath = "/bd0/hibLog";
constexpr char kUnknownAmitState = '!';
constexpr int kHibLogPiece = 256; // 255 characters and the terminator

// More unclean boots in a row than this arm the protection.
constexpr UINT32 kUncleanBootLimit = 2;
// "ELM " read as a little-endian word.
constexpr unsigned long kBootLoopAlarmSource = 0x204D4C45;
constexpr unsigned long kBootLoopAlarmSeconds = 3600;

std::string serialNumber()
{
    char serial[zelko::abi::kSerialNumSize] = {};
    if (eventLogHost().GetSerialNumber(serial, sizeof serial).failed()) {
        return kNoSerial;
    }
    return std::string(serial, strnlen(serial, sizeof serial));
}

// Whether the kernel saved the journal memory at the last power-down.
bool hibernationDone()
{
    UINT32 done = 0;
    int rc = zelko::abi::ixoSyscall(zelko::abi::kHibernateScSlot, zelko::abi::kHibernateGetDone,
                                    zelko::abi::ixoSyscallArg(&done));
    return rc == 0 && done != 0;
}

std::string platformName()
{
    const char* name = nullptr;
    if (eventLogHost().GetPlatformName(&name).failed() || name == nullptr) {
        return "UNKNOWN";
    }
    return std::string(name, strnlen(name, kMaxPlatformName));
}

// "Yes" when the hardware revision's three voltage-scaling bits are set.
const char* voltageScaling()
{
    UINT16 revision = 0;
    int rv = zelko::abi::ixoSyscall(zelko::abi::kGetHwRevisionScSlot, zelko::abi::ixoSyscallArg(&revision));
    IXO_ASSERT_CMP("rv", rv, ==, "0", 0);
    return (revision & kVoltageScalingBits) == kVoltageScalingBits ? "Yes" : "No";
}

// The last byte of the journal-memory log: its state character.
char amitState()
{
    FILE* log = vx::fopen(kAmitLogPath, "r");
    if (log == nullptr) {
        coutTrace << "Error opening hibernate log file"
                  << " (" << errno << ")" << std::endl;
        return kUnknownAmitState;
    }
    int state = EOF;
    if (fseek(log, -1, SEEK_END) == 0) {
        state = fgetc(log);
    }
    if (state == EOF) {
        coutTrace << "error reading from " << kAmitLogPath << "file"
                  << " (" << errno << ")" << std::endl;
    }
    fclose(log);
    return state == EOF ? kUnknownAmitState : static_cast<char>(state);
}

// Every line of the kernel's hibernation log, in pieces of at most 255
// characters (a piece keeps its line feed).
void postHibernationLog(EventLogManager& elm)
{
    FILE* log = vx::fopen(kHibLogPath, "r");
    if (log == nullptr) {
        coutTrace << "Error opening hibernate log file"
                  << " (" << errno << ")" << std::endl;
        return;
    }
    char piece[kHibLogPiece];
    while (fgets(piece, sizeof piece, log) != nullptr) {
        (void)elm.PostEvent((std::string("ELM: ") + piece).c_str()); // posting always succeeds
    }
    fclose(log);
}

// Holds the three logs' writes back until the alarm, a dump, standby or a
// long pending list releases them.
void armBootLoopProtection(EventLogManager* elm)
{
    coutTrace << "Delayed ELM writes because of > " << kUncleanBootLimit
              << " unclean shutdowns (bootloop protection ENABLED)" << std::endl;
    // Once per process: a later pack load of the same boot may arm it again.
    static bool handlerAdded = false;
    if (!handlerAdded) {
        (void)EventManager::GetInstance()->AddHandlerStart(CALENDAR_EVENT, elm, EventLogManager::enableELMwriting);
        handlerAdded = true;
    }
    StatusCode alarm = eventLogHost().RegisterBootAlarm(kBootLoopAlarmSource, kBootLoopAlarmSeconds);
    if (alarm.failed()) {
        coutTrace << "ELM::Initialize: FAILED TO CREATE ALARM" << std::endl;
        qvAtomicSet32(&EventLogManager::delayELMwrites, 0);
    }
}

} // namespace

PlatformSerialCheck CheckPlatformSerial(std::string_view serial, std::string_view platform)
{
    PlatformSerialCheck check{false, std::string(platform)};
    if (serial.starts_with("QV") && serial.size() > kCodeAt) {
        for (const QvPlatform& qv : kQvPlatforms) {
            if (qv.code == serial[kCodeAt]) {
                check.match = platform == qv.name;
                return check;
            }
        }
        return check;
    }
    if (serial.starts_with("OX") && serial.size() >= kCodeAt + kOxCodeLength) {
        const std::string_view code = serial.substr(kCodeAt, kOxCodeLength);
        for (const OxPlatform& ox : kOxPlatforms) {
            if (ox.code == code) {
                check.match = platform.starts_with(ox.prefix);
                if (check.match && !ox.shown.empty()) {
                    check.shown = ox.shown;
                }
                return check;
            }
        }
    }
    return check;
}

void EventLogManager::PostBootRecord()
{
    const std::string serial = serialNumber();
    int flags = 0;
    const bool flagsRead = eventLogHost().GetPMUFlagsState(flags).ok();
    const bool onBattery = (flags & kBatteryFlag) != 0;
    const bool hibernated = hibernationDone();
    if (hibernated || onBattery) {
        qvAtomicSet32(&uncleanShutdown, 1);
    }
    const std::string platform = platformName();
    (void)PostEvent("\nSYSTEM BOOTING:"); // posting always succeeds
    const PlatformSerialCheck check = CheckPlatformSerial(serial, platform);
    std::ostringstream line;
    line << "ELM: Boot " << check.shown << " " << serial << " AVS: " << voltageScaling() << " Flags: 0x" << std::hex
         << static_cast<unsigned>(flags) << std::dec << " bat "
         << (!flagsRead  ? "STATE UNKNOWN"
             : onBattery ? "ON"
                         : "OFF")
         << " HIB " << (hibernated ? "ON" : "OFF") << " AMIT '" << amitState()
         << "' ver: " << version::rawSoftwareVersion();
    (void)PostEvent(line);
    if (!check.match) {
        (void)PostEvent("ELM: PLATFORM AND SERIAL NUMBER MISMATCH");
    }
    postHibernationLog(*this);
}

std::string EventLogManager::AccountUnsafeBoots()
{
    std::string message;
    // A failed header write is traced by the write; the count in memory
    // has changed anyway.
    (void)ChangeHeader([&message](ELMZoneInfoHeader& header) {
        if (UncleanShutdown()) {
            header.unsafeBootCount += 1;
            if (header.unsafeBootCount > kUncleanBootLimit) {
                qvAtomicSet32(&delayELMwrites, 1);
            }
            message = "ELM: Unclean shutdown count = " + std::to_string(header.unsafeBootCount);
            return true;
        }
        if (header.unsafeBootCount == 0) {
            return false;
        }
        message = "ELM: Previous boot was a clean shutdown - clear unsafe count (" +
                  std::to_string(header.unsafeBootCount) + ")";
        header.unsafeBootCount = 0;
        return true;
    });
    if (BootLoopProtectionEnabled()) {
        armBootLoopProtection(this);
    } else {
        ProcessEvents();
    }
    return message;
}

void EventLogManager::enableELMwriting(EVENT_TYPE, void* context, unsigned long, void*)
{
    // Any alarm raises the calendar event; only this one's expiry counts.
    if (eventLogHost().IsAlarmExpired(kBootLoopAlarmSource)) {
        static_cast<EventLogManager*>(context)->DisableBootloopProtection();
    }
}

void EventLogManager::DisableBootloopProtection()
{
    // One caller switches it off and writes the logs.
    if (qvAtomicCas32(&delayELMwrites, 1, 0) == 0) {
        return;
    }
    coutTrace << "Bootloop protection disabled" << std::endl;
    if (!SystemPackWritable()) {
        return;
    }
    coutTrace << "Pack loaded - writing stored ELM events" << std::endl;
    const SystemEventLogs system = systemEventLogs();
    EventLogManager* const logs[] = {system.eventLog, system.diskLog, system.userEventLog};
    for (EventLogManager* log : logs) {
        if (log != nullptr) {
            log->ProcessEvents();
        }
    }
}

void EventLogManager::CleanUnsafeBootCount()
{
    if (!SystemPackWritable()) {
        return;
    }
    std::string message;
    (void)ChangeHeader([&message](ELMZoneInfoHeader& header) { // a failed write is traced by it
        if (header.unsafeBootCount == 0) {
            return false;
        }
        message = "ELM: Clear down unsafe boot count (" + std::to_string(header.unsafeBootCount) + ")";
        header.unsafeBootCount = 0;
        return true;
    });
    if (!message.empty()) {
        (void)PostEvent(message.c_str()); // posting always succeeds
    }
}
