// The disk power manager's console commands: the LED level, and two
// endless test loops that switch one slot off and on. "cycleDisk" and
// "testDiskFlush" are intrusive: they take a live disk down, and
// "testDiskFlush" overwrites 128 sectors of the disk it tests.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr unsigned kSlots = DiskPowerManager::kSlotCount;

void sleepSeconds(int seconds) { vx::taskDelay(seconds * cached_sysclk_rate_get()); }

// A slot number typed on the console: decimal, at most the last slot.
bool parseSlot(const char* text, unsigned& slot)
{
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    slot = static_cast<unsigned>(value);
    return end != text && *end == '\0' && value < kSlots;
}

// ---- ledLevel ----

int ledLevelCommand(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        out << "Usage: ledLevel <1-64>" << std::endl;
        return -1;
    }
    // Passed on as typed: the PMU judges the level.
    const UINT32 level = static_cast<UINT32>(strtoul(argv[1], nullptr, 10));
    const int result = pmuSetLedLevel(level);
    if (result < 0) {
        out << "PMU set LED level syscall failed" << std::endl;
        return result;
    }
    out << "Set LEDs to level " << level << std::endl;
    return 0;
}

// ---- cycleDisk ----

void starFramed(const std::string& line, size_t stars)
{
    const std::string frame(stars, '*');
    TRACE(coutTrace) << frame << std::endl << line << std::endl << frame << std::endl;
}

void waitForRelayout()
{
    if (!diskSystem().RelayoutInProgress()) {
        return;
    }
    TRACE(coutTrace) << "Waiting for final relayout to finish (everyother loop)" << std::endl;
    while (diskSystem().RelayoutInProgress()) {
        sleepSeconds(1);
    }
}

int cycleDiskCommand(int argc, char** argv, std::ostream&)
{
    TRACE(coutTrace) << "Entering disk power switching loop" << std::endl;
    unsigned slot = 0;
    if ((argc != 2 && argc != 3) || !parseSlot(argv[1], slot)) {
        TRACE(coutTrace) << "cycleDisk <slot number> <numLoops>" << std::endl;
        return -1;
    }
    const unsigned long loops = argc == 3 ? strtoul(argv[2], nullptr, 10) : 0;
    constexpr size_t kStars = 59;
    const std::string inSlot = " disk in slot " + std::to_string(slot) + " for cycle number ";
    for (unsigned long cycle = 1; loops == 0 || cycle <= loops; ++cycle) {
        starFramed("CycleDisk: Turning off" + inSlot + std::to_string(cycle), kStars);
        (void)SlotPowerSwitch(static_cast<unsigned short>(slot), 0); // the disk's absence is the test
        sleepSeconds(120);
        starFramed("CycleDisk: Turning on" + inSlot + std::to_string(cycle), kStars);
        (void)SlotPowerSwitch(static_cast<unsigned short>(slot), 1); // the disk's return is the test
        sleepSeconds(30);
        if (cycle % 2 == 0) {
            waitForRelayout();
        }
    }
    starFramed("CycleDisk: Test done after " + std::to_string(loops) + " loops", kStars);
    return 0;
}

// ---- testDiskFlush ----

constexpr UINT64 kTestLba = 1048576;
constexpr UINT32 kTestSectors = 128;
constexpr UINT32 kTestBytes = kTestSectors * kSectorSize;
constexpr UINT32 kTestWords = kTestBytes / 4;
constexpr UINT32 kPattern = 0x55AA55AA;
constexpr int kFlushTimeoutSeconds = 30;

struct FlushTestOptions {
    bool power = true;
    bool flush = true;
    int delayTicks = -1;
};

void printUsage()
{
    TRACE(coutTrace) << "testDiskFlush <slot number> <iterations> [nopower|noflush|delay 'delay in ticks']"
                     << std::endl;
}

bool parseOptions(int argc, char** argv, FlushTestOptions& options)
{
    if (argc < 4) {
        return true;
    }
    const char* option = argv[3];
    if (strncmp(option, "nopower", 7) == 0) {
        options.power = false;
    } else if (strncmp(option, "noflush", 7) == 0) {
        options.flush = false;
    } else if (strncmp(option, "delay", 5) == 0) {
        if (argc < 5) {
            return false;
        }
        options.delayTicks = static_cast<int>(strtol(argv[4], nullptr, 10));
    }
    return true;
}

void fillWords(UINT32* words, UINT32 value)
{
    for (UINT32 i = 0; i < kTestWords; ++i) {
        words[i] = value;
    }
}

void describeWrite(const FlushTestOptions& options)
{
    TRACE(coutTrace) << "Performing write, " << (options.flush ? "flush " : "NO flush ")
                     << (options.power ? "power cycle " : "NO power cycle ");
    if (options.delayTicks >= 0) {
        TRACE(coutTrace) << "and DELAY of " << options.delayTicks << " ticks" << std::endl;
    } else {
        TRACE(coutTrace) << "and no delay" << std::endl;
    }
}

void powerCycleSlot(unsigned slot, unsigned long iteration, const FlushTestOptions& options)
{
    if (options.delayTicks > 0) {
        vx::taskDelay(options.delayTicks);
    }
    (void)SlotPowerSwitch(static_cast<unsigned short>(slot), 0); // what survives the cut is the test
    sleepSeconds(10);
    const std::string dots(43, '.');
    TRACE(coutTrace) << dots << std::endl
                     << "Turning on disk in slot " << slot << " for cycle number " << iteration + 1 << std::endl
                     << dots << std::endl;
    (void)SlotPowerSwitch(static_cast<unsigned short>(slot), 1); // the read-back after it is the test
    sleepSeconds(30);
}

bool compareOrReport(const UINT32* words)
{
    for (UINT32 i = 0; i < kTestWords; ++i) {
        if (words[i] == kPattern) {
            continue;
        }
        const std::string stars(84, '*');
        TRACE(coutTrace) << stars << std::endl
                         << std::endl
                         << "    PATTERN FAILURE AT address " << i << ", read " << std::hex << words[i] << std::dec
                         << std::endl
                         << std::endl
                         << stars << std::endl
                         << "First 512" << std::endl;
        hexDump(words, 512, coutTrace);
        const UINT32 bytes = std::min<UINT32>(512, kTestWords - i);
        TRACE(coutTrace) << std::endl << "Around error dword, i = " << i << ", for " << bytes << " bytes" << std::endl;
        hexDump(words + i, bytes, coutTrace);
        return false;
    }
    TRACE(coutTrace) << "******************* GOOD COMPARE ************************" << std::endl;
    return true;
}

// One write, flush, power cut and read-back round; false after a failure
// has been printed.
bool flushTestIteration(unsigned slot, unsigned long iteration, const FlushTestOptions& options, UINT32* words)
{
    DiskManager* dm = DiskManager::GetInstance();
    memset(words, 0xBC, kTestBytes);
    StatusCode status = dm->WriteData(static_cast<UINT16>(slot), words, kTestLba, kTestSectors);
    if (status.failed()) {
        TRACE(coutTrace) << "Failed to zero the test blocks: " << status << std::endl;
        return false;
    }
    if (FlushDriveWriteCache(static_cast<unsigned short>(slot), kFlushTimeoutSeconds) != 0) {
        TRACE(coutTrace) << "Failed to flush after writing zeros" << std::endl;
        return false;
    }
    TRACE(coutTrace) << "Waiting ..." << std::endl;
    sleepSeconds(2);
    fillWords(words, kPattern);
    describeWrite(options);
    vx::taskDelay(1);
    status = dm->WriteData(static_cast<UINT16>(slot), words, kTestLba, kTestSectors);
    if (status.failed()) {
        TRACE(coutTrace) << "Failed to write the test pattern: " << status << std::endl;
        return false;
    }
    if (options.flush && FlushDriveWriteCache(static_cast<unsigned short>(slot), kFlushTimeoutSeconds) != 0) {
        TRACE(coutTrace) << "Failed to flush after writing zeros" << std::endl;
        return false;
    }
    if (options.power) {
        powerCycleSlot(slot, iteration, options);
    }
    memset(words, 0xFF, kTestBytes);
    status = dm->ReadData(static_cast<UINT16>(slot), words, kTestLba, kTestSectors);
    if (status.failed()) {
        TRACE(coutTrace) << "Failed to read back the test blocks " << status << std::endl;
        return false;
    }
    TRACE(coutTrace) << "Read complete, comparing" << std::endl;
    return compareOrReport(words);
}

struct AlignedFree {
    void operator()(UINT32* p) const { free(p); }
};

int testDiskFlushCommand(int argc, char** argv, std::ostream&)
{
    TRACE(coutTrace) << "Entering disk cache flush power cycle loop" << std::endl
                     << "Warning, this method goes straight to the disk and bypasses all RTP queues" << std::endl;
    FlushTestOptions options;
    unsigned slot = 0;
    if (argc < 3 || argc > 5 || !parseOptions(argc, argv, options) || !parseSlot(argv[1], slot)) {
        printUsage();
        return -1;
    }
    const unsigned long iterations = strtoul(argv[2], nullptr, 10);
    std::unique_ptr<UINT32, AlignedFree> buffer(static_cast<UINT32*>(memalign(32, kTestBytes)));
    if (!buffer) {
        return -1;
    }
    TRACE(coutTrace) << "Testing at LBA " << kTestLba << " for " << kTestSectors << " sectors, bufSize is "
                     << kTestBytes << std::endl;
    for (unsigned long iteration = 0; iteration < iterations; ++iteration) {
        if (!flushTestIteration(slot, iteration, options, buffer.get())) {
            return -1;
        }
    }
    return 0;
}

ConsoleCommand ledLevelCmd("ledLevel", "Set the LED brightness level, 1-64", ledLevelCommand, "", false);
ConsoleCommand cycleDiskCmd("cycleDisk", "An infinite loop of powering off/on a disk", cycleDiskCommand, "", false);
ConsoleCommand testDiskFlushCmd("testDiskFlush", "An infinite loop of powering off/on a disk to verify cache flushes",
                                testDiskFlushCommand, "", false);

} // namespace
