/*
 * Bring-up checks for the board's buses and engines, run by hand from the kernel console. Small
 * checks return 0 or -1 and print their verdict, and group routines combine them. The XOR copies
 * all pass through xorCopy, which builds one descriptor, starts the engine and waits in
 * xor_waiton_eng; the callers then compare the data where they have a reference. Further routines
 * probe unaligned access and read or set CP15 registers. Some checks overwrite flash or EEPROM
 * contents, so know what a routine writes before running it.
 */
#include "kernel/board/bringUpDiagnostics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/base/osShims.h"
#include "kernel/base/shellRoutine.h"
#include "kernel/board/bspShell.h"
#include "kernel/board/sysBootLine.h"
#include "platform/board/cp15.h"
#include "platform/board/debugLeds.h"
#include "platform/board/ethPhy.h"
#include "platform/board/socDma.h"
#include "platform/board/socHal.h"
#include "platform/board/spiFlash.h"
#include "platform/board/twsiBus.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr UINT8 kEepromChannel = 0;
constexpr UINT32 kTwsiTestBytes = 10;
constexpr UINT32 kEpromPatternBytes = 32;
// Waited after every byte written: a serial EEPROM is busy with its internal write for some
// milliseconds and doesn't answer meanwhile.
constexpr int kEepromWriteMs = 10;
constexpr int kDebugLedSteps = 30;
constexpr int kDebugLedStepMs = 100;

constexpr UINT32 kSmiIdRegister1 = 2;
constexpr UINT32 kSmiIdRegister2 = 3;
constexpr UINT16 kMarvellId = 0x0141;
constexpr UINT16 kPhyModel = 0x0CC0;
// The low four bits differ between revisions of the same PHY, so they are left out of the
// comparison.
constexpr UINT16 kPhyRevisionMask = 0x000F;

constexpr UINT32 kXorChannels = 4;
// Set in a new descriptor to hand it to the engine. The success bit below starts clear, so finding
// it set means the engine put it there.
constexpr UINT32 kXorDescOwned = 0x80000000;
constexpr UINT32 kXorDescSuccess = 0x40000000;
constexpr int kXorWaitSeconds = 5;
constexpr UINT32 kBurstLimits[] = {2, 3, 4}; // 32, 64 and 128 bytes
constexpr UINT32 kSpiCopyLength = 0x10000;
// Its four bytes all differ, so a misplaced or rotated byte shows in the printed value.
constexpr UINT32 kUnalignedWritten = 0xA5C3E1F0;

// Rounds up and waits at least one tick: 10 ms at 60 ticks a second is (600 + 999) / 1000 = 1
// tick, where plain division would give 0.
void delayMs(int milliseconds)
{
    int ticks = (milliseconds * vx::sysClkRateGet() + 999) / 1000;
    vx::taskDelay(ticks > 0 ? ticks : 1);
}

MV_TWSI_SLAVE eepromAt(UINT32 offset) { return MV_TWSI_SLAVE{{kBringUpEepromAddress, ADDR7_BIT}, TRUE, offset, TRUE}; }

bool eepromRead(UINT32 offset, UINT8* data, UINT32 size)
{
    MV_TWSI_SLAVE slave = eepromAt(offset);
    return vx::mvTwsiRead(kEepromChannel, &slave, data, size) == MV_OK;
}

bool eepromWrite(UINT32 offset, UINT8 value)
{
    MV_TWSI_SLAVE slave = eepromAt(offset);
    return vx::mvTwsiWrite(kEepromChannel, &slave, &value, 1) == MV_OK;
}

// One EEPROM byte written with a random value, read back and restored.
int twsiCheckByte(UINT32 offset)
{
    // Read first, because the byte has to be put back at the end; if this read fails, nothing has
    // been written yet.
    UINT8 original = 0;
    if (!eepromRead(offset, &original, 1)) {
        printf("TWSI: Read fail offset %d\n", int(offset));
        return -1;
    }
    UINT8 written = UINT8(rand());
    if (!eepromWrite(offset, written)) {
        printf("TWSI: Write fail offset %d\n", int(offset));
        return -1;
    }
    delayMs(kEepromWriteMs);
    UINT8 read = 0;
    // A failure from here on is noted in the result instead of returned, so that the restoring
    // write below still runs.
    bool readBack = eepromRead(offset, &read, 1);
    int result = 0;
    if (!readBack) {
        printf("TWSI: Read fail offset %d\n", int(offset));
        result = -1;
    } else if (read != written) {
        printf("TWSI: compare fail offset %d write value 0x%x read value 0x%x\n", int(offset), written, read);
        result = -1;
    }
    // The EEPROM holds the boot registers: a failed check leaves its byte too.
    if (!eepromWrite(offset, original)) {
        printf("TWSI: Write fail offset %d\n", int(offset));
        return -1;
    }
    // The restoring write needs its time too, or the next access could find the EEPROM busy.
    delayMs(kEepromWriteMs);
    return result;
}

// Memory the engines reach; freed with the object.
class DeviceBuffer {
public:
    explicit DeviceBuffer(UINT32 size) : mSize(size)
    {
        // Uncached, so the CPU sees what an engine wrote, and the engine what the CPU wrote, with
        // no cache flush or invalidate in these tests.
        mMemory = vx::mvOsIoUncachedMalloc(nullptr, size, &mPhys, &mHandle);
    }
    ~DeviceBuffer() { vx::mvOsIoUncachedFree(nullptr, mSize, mPhys, mMemory, mHandle); }
    // A copy would free the same memory twice.
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    UINT32* words() const { return static_cast<UINT32*>(mMemory); }
    UINT32 phys() const { return mPhys; }
    // To be checked after construction, which reports no error itself.
    bool valid() const { return mMemory != nullptr; }

private:
    UINT32 mSize;
    UINT32 mPhys = 0;
    void* mMemory = nullptr;
    void* mHandle = nullptr;
};

// Engines work on physical addresses. The cast to 32 bits fits a CPU with 32-bit pointers.
UINT32 busAddress(const void* address) { return osVirt32ToPhys32(UINT32(reinterpret_cast<uintptr_t>(address))); }

// One copy of `length` bytes between bus addresses on a channel that must be
// idle; 0 once the engine reports the descriptor done.
int xorCopy(UINT32 channel, UINT32 destination, UINT32 source, UINT32 length, const char* caller)
{
    // Starting a busy channel would disturb the copy it is doing, so the call is refused instead
    // of waiting.
    if (vx::mvXorStateGet(channel) != MV_IDLE) {
        printf("ERR: %s XOR chan %d is not idle", caller, int(channel));
        return -1;
    }
    printf("Channel %d is idle (ready for work)\n", int(channel));
    // A local object, so the descriptor lasts through the wait below and is released on every
    // return path.
    DeviceBuffer descriptorMemory(sizeof(MV_CRC_DMA_DESC));
    if (!descriptorMemory.valid()) {
        return -1;
    }
    auto* descriptor = reinterpret_cast<MV_CRC_DMA_DESC*>(descriptorMemory.words());
    *descriptor = MV_CRC_DMA_DESC{kXorDescOwned, 0, 1, 0, length, destination, source, 0};
    printf("XOR copy from 0x%08X to 0x%08X...\n", unsigned(source), unsigned(destination));
    // Clears causes left from an earlier transfer before the new one starts.
    vx::mvXorCausesClear(channel);
    // The wait runs only if the transfer was started.
    if (vx::mvXorTransfer(channel, MV_DMA, descriptorMemory.phys()) != MV_OK || xor_waiton_eng(channel) != 0) {
        return -1;
    }
    // An idle engine isn't proof of a good copy: the descriptor must also carry the success bit.
    if ((descriptor->status & kXorDescSuccess) == 0) {
        printf("ERR: %s XOR chan %d descriptor status 0x%08X\n", caller, int(channel), unsigned(descriptor->status));
        return -1;
    }
    return 0;
}

// The first word that differs, reported; 0 when all match.
int compareWords(UINT32 channel, const UINT32* expected, const UINT32* found, UINT32 length)
{
    // Compares whole words and stops at the first difference. The printed offset is in bytes, so
    // word 3 shows as 0xc, and the printed value is the one found, not the one expected.
    for (UINT32 i = 0; i < length / sizeof(UINT32); ++i) {
        if (expected[i] != found[i]) {
            printf("XOR Fail memcmp channel %d offset 0x%x value 0x%x\n", int(channel), unsigned(i * sizeof(UINT32)),
                   unsigned(found[i]));
            return -1;
        }
    }
    return 0;
}

void fillCounting(UINT32* words, UINT32 length)
{
    for (UINT32 i = 0; i < length / sizeof(UINT32); ++i) {
        // Counts from 1, so each word of a test buffer is different and data copied to the wrong
        // place is noticed.
        words[i] = i + 1;
    }
}

// A DRAM-to-DRAM copy on every channel, the destination cleared before each.
int xorDram2DramAllChannels(UINT32 length, UINT32 srcBurstLimit)
{
    DeviceBuffer source(length);
    DeviceBuffer destination(length);
    if (!source.valid() || !destination.valid()) {
        return -1;
    }
    fillCounting(source.words(), length);
    for (UINT32 channel = 0; channel < kXorChannels; ++channel) {
        // Without this the data left by the previous channel would make a copy that did nothing
        // pass. The counting pattern doesn't reach 0xFFFFFFFF at test lengths, so any word not
        // copied stands out.
        memset(destination.words(), 0xFF, length);
        // 0 means leave the channel's limit alone. A limit that is set stays in force after the
        // test.
        if (srcBurstLimit != 0) {
            xorSetSrcBurtLimit(channel, srcBurstLimit);
        }
        if (xorDram2DramTestChan(channel, destination.words(), source.words(), length) != 0) {
            return -1;
        }
    }
    return 0;
}

MV_SFLASH_INFO* spiFlash() { return sysSFlashInfo(); }

// One sector erased, written with random bytes and read back.
int spiCheckSector(MV_SFLASH_INFO* flash, UINT32 offset, std::vector<UINT8>& written, std::vector<UINT8>& read)
{
    // The offset must be the start of a sector: the erase takes a sector number, while the write
    // and the read take the byte offset.
    const UINT32 sector = offset / flash->sectorSize;
    // Programming flash can only clear bits, so the sector is erased first. Its former contents
    // are lost; they are not saved or restored.
    if (vx::mvSFlashSectorErase(flash, sector) != MV_OK) {
        printf("SPI: test Failed to erase Flash sector %d\n", int(sector));
        return -1;
    }
    // New random data for every sector, so contents left from an earlier run can't pass for a
    // successful write.
    for (UINT8& byte : written) {
        byte = UINT8(rand());
    }
    if (vx::mvSFlashBlockWr(flash, offset, written.data(), UINT32(written.size())) != MV_OK) {
        printf("SPI: test Failed to write to Flash\n");
        return -1;
    }
    if (vx::mvSFlashBlockRd(flash, offset, read.data(), UINT32(read.size())) != MV_OK) {
        printf("SPI: test Failed to read to Flash\n");
        return -1;
    }
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] != read[i]) {
            printf("SPI: compare fail sector %d byte %d write value 0x%x read value 0x%x\n", int(sector), int(i),
                   written[i], read[i]);
            return -1;
        }
    }
    return 0;
}

// One SPI-to-DRAM copy compared with the flash read directly.
int xorSpi2DramOnce(UINT32 channel, UINT32 flashOffset, UINT32 length, UINT32* buffer)
{
    MV_SFLASH_INFO* flash = spiFlash();
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids a sum
    // that could overflow. With 0x800000 bytes of flash, offset 0x7F0000 leaves 0x10000, so a
    // length of 0x20000 is refused.
    if (flashOffset > vx::mvSFlashSizeGet(flash) || length > vx::mvSFlashSizeGet(flash) - flashOffset) {
        printf("%s: 0x%x bytes at 0x%x are beyond the flash\n", "xorSpi2DramSmartTest", unsigned(length),
               unsigned(flashOffset));
        return -1;
    }
    // The engine reads the flash through its memory-mapped window, starting at baseAddr.
    if (xorCopy(channel, busAddress(buffer), flash->baseAddr + flashOffset, length, "xorSpi2DramSmartTest") != 0) {
        return -1;
    }
    // The reference comes through the flash driver, a path that doesn't use the XOR engine, so a
    // fault in the engine's copy shows up as a difference.
    std::vector<UINT32> direct(length / sizeof(UINT32));
    if (vx::mvSFlashBlockRd(flash, flashOffset, reinterpret_cast<UINT8*>(direct.data()), length) != MV_OK) {
        printf("SPI: test Failed to read to Flash\n");
        return -1;
    }
    return compareWords(channel, direct.data(), buffer, length);
}

// A 32-bit word at a byte offset from an aligned start; the packed record
// lets the compiler reach it wherever it lies, over bytes of any type.
template <size_t Offset>
struct __attribute__((packed, may_alias)) WordAtOffset {
    UINT8 before[Offset];
    UINT32 word;
};
// Proves that no padding was added: 3 bytes before the word plus 4 for the word. With padding the
// word would move to an aligned address and the tests would prove nothing.
static_assert(sizeof(WordAtOffset<3>) == 7);

// Each byte is 0x10 plus its index, so the value read tells which bytes were fetched: offset 1 on
// a little-endian CPU gives 0x14131211. The write tests change this area for good. After a write
// at offset 1, a read at offset 2 gives 0x15A5C3E1.
alignas(8) UINT8 gAlignmentArea[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                       0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// The packed record makes the compiler emit an access valid for any alignment. The printed address
// is that of the word itself, and the value is returned so that the console can show it.
template <size_t Offset>
UINT32 alignedRead(const char* caller)
{
    auto* at = reinterpret_cast<WordAtOffset<Offset>*>(gAlignmentArea);
    UINT32 value = at->word;
    printf("%s: (*0x%08X) is 0x%08X.\n", caller, unsigned(reinterpret_cast<uintptr_t>(gAlignmentArea + Offset)),
           unsigned(value));
    return value;
}

template <size_t Offset>
UINT32 alignedWrite(const char* caller)
{
    auto* at = reinterpret_cast<WordAtOffset<Offset>*>(gAlignmentArea);
    at->word = kUnalignedWritten;
    // Reads back through the same kind of access and returns what it finds. Nothing is compared
    // here; whoever runs it judges the printed value against kUnalignedWritten.
    return alignedRead<Offset>(caller);
}

// Offsets 1 to 3 keep the word inside the 8-byte area.
template <size_t Offset>
bool unalignedRoundTrip(UINT32 value)
{
    alignas(8) UINT8 area[8] = {};
    auto* at = reinterpret_cast<WordAtOffset<Offset>*>(area);
    at->word = value;
    UINT32 back = at->word;
    UINT32 bytes = 0;
    // A second look that doesn't depend on the record: if the store and the load misplaced the
    // bytes in the same way, they would agree with each other, but the bytes in memory would not
    // match.
    memcpy(&bytes, area + Offset, sizeof(bytes));
    if (back == value && bytes == value) {
        return true;
    }
    printf("unaligned_test: offset %d wrote 0x%08X read 0x%08X\n", int(Offset), unsigned(value), unsigned(back));
    return false;
}

// Prints under the caller's name and hands the value on, so a console routine can return it.
UINT32 printRegister(const char* caller, vx::Cp15Register reg)
{
    UINT32 value = vx::cp15Read(reg);
    printf("%s: regVal = 0x%08X.\n", caller, unsigned(value));
    return value;
}

void setAlignmentFault(bool on)
{
    // Read, change one bit, write back: the control register also holds other CPU settings, which
    // must stay as they are.
    UINT32 control = vx::cp15Read(vx::Cp15Register::Control);
    vx::cp15Write(vx::Cp15Register::Control,
                  on ? control | vx::kCp15AlignmentFault : control & ~vx::kCp15AlignmentFault);
}

void printLineLength(const char* cache, UINT32 field, bool known)
{
    constexpr UINT32 kLenMask = 0x3;
    if (!known) {
        printf("%s Line Length = UNKNOWN.\n", cache);
        return;
    }
    // The two-bit field is an exponent: 0 means 2 words, 2 means 8 words or 32 bytes, 3 means 16
    // words or 64 bytes.
    UINT32 words = 2u << (field & kLenMask);
    printf("%s Line Length = %u words (%u bytes) per line.\n", cache, unsigned(words), unsigned(words * 4));
}

void printAssociativity(const char* cache, UINT32 field, bool known)
{
    constexpr unsigned kAssocShift = 3;
    constexpr UINT32 kAssocMask = 0x7;
    if (!known) {
        printf("%s Associativity = UNKNOWN.\n", cache);
        return;
    }
    // Bits 3 to 5 hold the power of two: a field of 0x152 gives 2, hence 4-way.
    printf("%s Associativity = %u-way.\n", cache, 1u << ((field >> kAssocShift) & kAssocMask));
}

} // namespace

// Each check prints its own verdict; the group goes on past a failure.
int kwTest()
{
    twsiTest();
    debugLedTest();
    spiTest();
    smiTest();
    xorTest();
    // Says that the checks have run, not that they passed. Use basicTests where the result
    // matters.
    return 0;
}

// Results are 0 or -1, so OR-ing them gives -1 if at least one check failed, while the rest still
// run. Includes spiTest, which erases the flash sectors it covers.
int basicTests()
{
    int result = smiTest();
    result |= xorSpi2DramTest();
    result |= spiTest();
    result |= xorDram2DramTest();
    result |= twsiTest();
    return result;
}

int mvAdvancedTests()
{
    int result = basicTests();
    // Adds one more copy from the start of the flash, of the same length as the one in basicTests,
    // but with a line printed for the run.
    return result | xorSpi2DramLimitedTest(0x10000);
}

int debugLedTest()
{
    // Every on and off combination of the LEDs, shown as a binary count that wraps. With three
    // LEDs there would be 8 values, and step 9 would show 1. The 30 steps take about 3 seconds,
    // and the result is 0 whatever the LEDs show: someone has to watch them.
    const UINT32 values = 1u << vx::kDebugLeds;
    for (int step = 0; step < kDebugLedSteps; ++step) {
        vx::mvBoardDebugLed(UINT32(step) % values);
        delayMs(kDebugLedStepMs);
    }
    return 0;
}

// Ends at the first byte that fails, leaving the later ones untouched. Each byte is written twice,
// once for the test and once to restore it, so a full pass costs 20 writes.
int twsiTest()
{
    for (UINT32 offset = 0; offset < kTwsiTestBytes; ++offset) {
        if (twsiCheckByte(offset) != 0) {
            return -1;
        }
    }
    printf("TWSI: test pass\n");
    return 0;
}

// Unlike twsiTest this doesn't restore anything: the first 32 bytes keep the pattern. Offset 0x05
// gets 0xA5 and offset 0x15 gets 0xB5.
int twsiWriteEprom()
{
    for (UINT32 offset = 0; offset < kEpromPatternBytes; ++offset) {
        // The pattern: each byte its own offset with the high nibble set.
        if (!eepromWrite(offset, UINT8(0xA0 | offset))) {
            printf("TWSI: Write fail offset %d\n", int(offset));
            return -1;
        }
        delayMs(kEepromWriteMs);
    }
    return 0;
}

int twsiReadEprom()
{
    UINT8 bytes[kEpromPatternBytes] = {};
    // One transfer for all 32 bytes, starting at offset 0.
    if (!eepromRead(0, bytes, kEpromPatternBytes)) {
        printf("TWSI: Read fail offset %d\n", 0);
        return -1;
    }
    for (UINT32 word = 0; word < kEpromPatternBytes / 4; ++word) {
        // Joins the bytes with the lowest offset on top, so after twsiWriteEprom word 0 prints as
        // 0xa0a1a2a3. The bytes are not checked against that pattern: a pass means that the read
        // succeeded.
        const UINT8* b = bytes + 4 * word;
        printf("\n%d 0x%08x", int(word), unsigned(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]));
    }
    printf("TWSI: test pass\n");
    return 0;
}

int spiTest()
{
    MV_SFLASH_INFO* flash = spiFlash();
    // Write protection has to go before the first erase. It stays off when the test ends.
    if (vx::mvSFlashWpRegionSet(flash, MV_WP_NONE) != MV_OK) {
        printf("%s: mvSFlashWpRegionSet failed.\n", __func__);
        return -1;
    }
    printf("SPI: test started.\n");
    // Keeps the test within a flash smaller than the fixed end offset.
    const UINT32 end = std::min(kSpiTestEndOffset, vx::mvSFlashSizeGet(flash));
    // One pair of sector-sized buffers serves all sectors; spiCheckSector takes its transfer
    // length from their size.
    std::vector<UINT8> written(flash->sectorSize);
    std::vector<UINT8> read(flash->sectorSize);
    // The condition looks at the end of the sector, so a partial sector before the limit is left
    // out. kSpiTestFirstOffset must lie on a sector boundary.
    for (UINT32 offset = kSpiTestFirstOffset; offset + flash->sectorSize <= end; offset += flash->sectorSize) {
        if (spiCheckSector(flash, offset, written, read) != 0) {
            return -1;
        }
    }
    printf("\nSPI: test pass\n");
    return 0;
}

int smiTest()
{
    // The PHY address depends on the board; only that of port 0 is tested.
    const UINT32 phy = vx::mvBoardPhyAddrGet(0);
    UINT16 id = 0;
    // Two identifier registers are read over the management bus: the first must match exactly.
    if (vx::mvEthPhyRegRead(phy, kSmiIdRegister1, &id) != MV_OK || id != kMarvellId) {
        printf("\nError marvell ID read 0x%x instead 0x141\n", unsigned(id));
        return -1;
    }
    // 0x0CC2 passes as revision 2 of the expected model; 0x0CD0 fails.
    if (vx::mvEthPhyRegRead(phy, kSmiIdRegister2, &id) != MV_OK || (id & ~kPhyRevisionMask) != kPhyModel) {
        printf("%s: Error: vendor ID read 0x%04X instead 0x0CC0.\n", __func__, unsigned(id & ~kPhyRevisionMask));
        return -1;
    }
    printf("SMI: test pass\n");
    return 0;
}

// All three kinds of copy run even if an earlier one fails; one failure makes the result -1.
int xorTest()
{
    int result = xorSpi2DramTest();
    result |= xorDram2DramTest();
    return result | xorPex2DramTest(kXorTestLength);
}

int xorDram2DramTest()
{
    printf("XOR DRAM to DRAM: test started.\n");
    // A limit of 0 keeps the burst limits that the channels have at the moment, including any set
    // by an earlier burst test.
    if (xorDram2DramAllChannels(kXorTestLength, 0) != 0) {
        return -1;
    }
    printf("XOR DRAM to DRAM: test pass.\n");
    return 0;
}

// Both buffers need addresses that osVirt32ToPhys32 can translate. They should be uncached, like
// those of DeviceBuffer, because no cache maintenance is done here; stale cache lines would make
// the comparison wrong.
int xorDram2DramTestChan(UINT32 channel, UINT32* destination, const UINT32* source, UINT32 length)
{
    // The check matters because the routine can be called from the console with raw numbers.
    if (channel >= kXorChannels || destination == nullptr || source == nullptr) {
        return -1;
    }
    if (xorCopy(channel, busAddress(destination), busAddress(source), length, __func__) != 0) {
        return -1;
    }
    return compareWords(channel, source, destination, length);
}

// Polls once a tick and sleeps in between, so other tasks run during a long copy. Gives up after 5
// seconds and returns -1; the channel itself is not stopped or reset here.
int xor_waiton_eng(UINT32 channel)
{
    const _Vx_ticks_t limit = _Vx_ticks_t(kXorWaitSeconds * vx::sysClkRateGet());
    const _Vx_ticks_t start = vx::tickGet();
    while (vx::mvXorStateGet(channel) != MV_IDLE) {
        // Subtracting the start time, instead of comparing with a deadline, survives a wrap of an
        // unsigned counter: from 0xFFFFFFFE to 3 is 5 ticks in 32 bits.
        if (vx::tickGet() - start >= limit) {
            printf("ERR: XOR eng got timedout!!\n");
            return -1;
        }
        vx::taskDelay(1);
    }
    return 0;
}

int xorDram2DramSrcBurstLimitTest(UINT32 limit) { return xorDram2DramAllChannels(kXorTestLength, limit); }

// Turns the driver's status into the 0 or -1 that the tests use. The limit is the register's code,
// not a byte count: 2 stands for 32 bytes.
int xorSetSrcBurtLimit(UINT32 channel, UINT32 limit)
{
    return vx::xorSetSrcBurstLimit(channel, limit) == MV_OK ? 0 : -1;
}

int xorSpi2DramTest()
{
    printf("XOR SPI to DRAM: test started.\n");
    // Channel 0, the first 64 KB of flash, current burst limit, a buffer of its own, one run, and
    // no line for the run.
    return xorSpi2DramSmartTest(0, 0, kSpiCopyLength, 0, nullptr, 1, 0);
}

int xorSpi2DramSmartTest(UINT32 channel, UINT32 flashOffset, UINT32 length, UINT32 burst, UINT32* buffer, UINT32 count,
                         UINT32 flags)
{
    // Refused before anything is allocated or set.
    if (channel >= kXorChannels) {
        return -1;
    }
    // Declared outside the block so that the memory lives until the last run is compared. It stays
    // empty when the caller brings a buffer, which must then hold length bytes and remains the
    // caller's.
    std::unique_ptr<DeviceBuffer> own;
    if (buffer == nullptr) {
        own = std::make_unique<DeviceBuffer>(length);
        if (!own->valid()) {
            return -1;
        }
        buffer = own->words();
    }
    // Set once before the runs; 0 leaves the limit alone.
    if (burst != 0 && xorSetSrcBurtLimit(channel, burst) != 0) {
        return -1;
    }
    // The first failing run ends the test. With a count of 0 nothing is copied and the result is
    // 0.
    for (UINT32 run = 0; run < count; ++run) {
        if (xorSpi2DramOnce(channel, flashOffset, length, buffer) != 0) {
            return -1;
        }
        // Bit 0 of the flags asks for a line per successful run; the other bits are not looked at.
        if ((flags & 1) != 0) {
            printf("XOR SPI to DRAM: run %u pass.\n", unsigned(run));
        }
    }
    return 0;
}

int xorSpi2DramSmartSimpleTest() { return xorSpi2DramSmartTest(0, 0, kSpiCopyLength, 0, nullptr, 1, 1); }

// Passing 0 makes this the same as xorSpi2DramSmartSimpleTest.
int xorSpi2DramSrcBurstLimitTest(UINT32 limit)
{
    return xorSpi2DramSmartTest(0, 0, kSpiCopyLength, limit, nullptr, 1, 1);
}

int xorSpi2DramSrcBurstLimitTotalTest()
{
    // Goes through the limits from small to large and stops at the first failure. Channel 0 is
    // left with the last limit tried, 4 after a full pass.
    for (UINT32 limit : kBurstLimits) {
        if (xorSpi2DramSrcBurstLimitTest(limit) != 0) {
            return -1;
        }
    }
    return 0;
}

// Needs DRAM for the whole flash twice, once for the engine's copy and once for the reference
// read.
int xorSpi2DramTotalTest() { return xorSpi2DramLimitedTest(vx::mvSFlashSizeGet(spiFlash())); }

int xorSpi2DramLimitedTest(UINT32 length) { return xorSpi2DramSmartTest(0, 0, length, 0, nullptr, 1, 1); }

void xorSpi2DramEternalTest()
{
    for (;;) {
        // The result is dropped so that a failure doesn't end the loop; it shows only in the
        // printed messages.
        xorSpi2DramSmartSimpleTest();
    }
}

void xorSpi2DramEternalSrcBurstLimitTest(UINT32 limit)
{
    for (;;) {
        xorSpi2DramSrcBurstLimitTest(limit);
    }
}

int xorPex2DramTest(UINT32 length)
{
    // The address and the size of the window come from the CPU interface's settings, so the length
    // is tested against what is really mapped.
    MV_CPU_DEC_WIN window{};
    if (vx::mvCpuIfTargetWinGet(vx::kMvPex0MemWindow, &window) != MV_OK || length > window.size) {
        printf("%s: 0x%x bytes are beyond the PCIe memory window\n", __func__, unsigned(length));
        return -1;
    }
    DeviceBuffer destination(length);
    if (!destination.valid()) {
        return -1;
    }
    // Success means that the engine finished the copy. The data isn't compared, as there is no
    // known content at the other end of the window.
    return xorCopy(0, destination.phys(), window.baseLow, length, __func__);
}

UINT32 read_CP15_regR1() { return printRegister(__func__, vx::Cp15Register::Control); }

UINT32 read_CP15_extraFeatures() { return printRegister(__func__, vx::Cp15Register::ExtraFeatures); }

void enableAlignmentFaultChecking_CP15_regR1()
{
    setAlignmentFault(true);
    // Reads the register again instead of printing the intended value, so the line shows whether
    // the bit took effect.
    printRegister(__func__, vx::Cp15Register::Control);
}

void disableAlignmentFaultChecking_CP15_regR1()
{
    setAlignmentFault(false);
    printRegister(__func__, vx::Cp15Register::Control);
}

// For callers that don't want the console line.
void enableAlignmentFaultChecking_CP15_regR1_silent() { setAlignmentFault(true); }

// Splits the cache type register into two 12-bit fields of the same layout, instruction cache in
// the low bits and data cache above. For 0x1D152152 both fields are 0x152, which prints 8 words
// (32 bytes) per line and 4-way for each. A register in the ARMv7 format has 4 in its top three
// bits and prints UNKNOWN four times.
void getCacheDetails_Control_Reg_R1()
{
    constexpr unsigned kFormatShift = 29;
    constexpr UINT32 kFormatArmv7 = 4;
    constexpr unsigned kDataShift = 12;
    constexpr UINT32 kFieldMask = 0xFFF;
    const UINT32 type = vx::cp15Read(vx::Cp15Register::CacheType);
    // Only the format before ARMv7 is decoded.
    const bool known = (type >> kFormatShift) != kFormatArmv7;
    const UINT32 instruction = type & kFieldMask;
    const UINT32 data = (type >> kDataShift) & kFieldMask;
    printLineLength("ICache", instruction, known);
    printLineLength("DCache", data, known);
    printAssociativity("ICache", instruction, known);
    printAssociativity("DCache", data, known);
}

// The six routines below differ in offset and direction only; each passes its own name so that the
// printed line tells which one ran.
UINT32 alignment_read_4_bytes_with_1_byte_align_test() { return alignedRead<1>(__func__); }
UINT32 alignment_read_4_bytes_with_2_byte_align_test() { return alignedRead<2>(__func__); }
UINT32 alignment_read_4_bytes_with_3_byte_align_test() { return alignedRead<3>(__func__); }
UINT32 alignment_write_4_bytes_with_1_byte_align_test() { return alignedWrite<1>(__func__); }
UINT32 alignment_write_4_bytes_with_2_byte_align_test() { return alignedWrite<2>(__func__); }
UINT32 alignment_write_4_bytes_with_3_byte_align_test() { return alignedWrite<3>(__func__); }

// Returns the number of failed round trips: four values at three offsets, so 0 to 12. It goes on
// after a failure, so the printed lines show whether one offset or one value is at fault.
int unaligned_test(UINT32 a, UINT32 b, UINT32 c, UINT32 d)
{
    int failures = 0;
    for (UINT32 value : {a, b, c, d}) {
        failures += unalignedRoundTrip<1>(value) ? 0 : 1;
        failures += unalignedRoundTrip<2>(value) ? 0 : 1;
        failures += unalignedRoundTrip<3>(value) ? 0 : 1;
    }
    return failures;
}

int unaligned_test_caller() { return unaligned_test(16, 32, 48, 64); }

// Prints nothing, so that the setter below can use it for its before and after lines.
UINT32 mv_sheeva_event_select_read_cp15_0_r9_c13_1() { return vx::cp15Read(vx::Cp15Register::EventSelect); }

void mv_sheeva_event_select_set_cp15_0_r9_c13_1(UINT32 value)
{
    printf("Event Select (before) 0x%08X.\n", unsigned(mv_sheeva_event_select_read_cp15_0_r9_c13_1()));
    printf("Writing value 0x%08X.\n", unsigned(value));
    vx::cp15Write(vx::Cp15Register::EventSelect, value);
    // A fresh read: bits that the CPU ignores show up as a difference from the value written.
    printf("Event Select (after)  0x%08X.\n", unsigned(mv_sheeva_event_select_read_cp15_0_r9_c13_1()));
}

// The counter is wider than a register, so its low and high words are read and written one at a
// time; two reads are not one snapshot while it is counting.
UINT32 L2_PERF_READ_COUNTER_CNTRL0() { return vx::cp15Read(vx::Cp15Register::L2Counter0Control); }
void L2_PERF_WRITE_COUNTER_CNTRL0(UINT32 value) { vx::cp15Write(vx::Cp15Register::L2Counter0Control, value); }
UINT32 L2_PERF_READ_COUNTER0_LOW() { return vx::cp15Read(vx::Cp15Register::L2Counter0Low); }
void L2_PERF_WRITE_COUNTER0_LOW(UINT32 value) { vx::cp15Write(vx::Cp15Register::L2Counter0Low, value); }
UINT32 L2_PERF_READ_COUNTER0_HIGH() { return vx::cp15Read(vx::Cp15Register::L2Counter0High); }
void L2_PERF_WRITE_COUNTER0_HIGH(UINT32 value) { vx::cp15Write(vx::Cp15Register::L2Counter0High, value); }

void mv_uniL2Cache_perf_cnt0_reg_set(UINT32 value)
{
    printf("Perfomance Counter0 Control Reg (before) = 0x%08X.\n", unsigned(L2_PERF_READ_COUNTER_CNTRL0()));
    printf("Writing value 0x%08X.\n", unsigned(value));
    L2_PERF_WRITE_COUNTER_CNTRL0(value);
    printf("Perfomance Counter0 Reg (after)  = 0x%08X.\n", unsigned(L2_PERF_READ_COUNTER_CNTRL0()));
}

void mv_uniL2Cache_perf_test(UINT32 value)
{
    // Both halves are cleared before the control register is written, so counting under the new
    // setting starts from zero.
    L2_PERF_WRITE_COUNTER0_LOW(0);
    L2_PERF_WRITE_COUNTER0_HIGH(0);
    mv_uniL2Cache_perf_cnt0_reg_set(value);
}

void eternal_print_loop()
{
    // There is no delay and no exit, so this keeps the calling task printing for as long as it is
    // allowed to run.
    for (int iteration = 0;; ++iteration) {
        printf("iteration # = %d;\n", iteration);
    }
}

namespace {

// Reachable from the kernel console, as every global routine is on the
// board; the routines that never return are left off.
const bool registered = [] {
    // The third column has one "i" per integer argument, null for none: xorSpi2DramSmartTest takes
    // seven and has seven. When a routine's parameters change, this string and the usage text must
    // change with them.
    const vx::SHELL_CMD commands[] = {
        {"kwTest", shellRoutine(kwTest), nullptr, "Run the I2C, LED, SPI, SMI and XOR checks", nullptr, "%s"},
        {"basicTests", shellRoutine(basicTests), nullptr, "Run the SMI, SPI, XOR and I2C checks", nullptr, "%s"},
        {"mvAdvancedTests", shellRoutine(mvAdvancedTests), nullptr, "Run the basic checks and a limited XOR copy",
         nullptr, "%s"},
        {"debugLedTest", shellRoutine(debugLedTest), nullptr, "Count on the debug LEDs", nullptr, "%s"},
        {"twsiTest", shellRoutine(twsiTest), nullptr, "Write, read back and restore I2C EEPROM bytes", nullptr, "%s"},
        {"twsiWriteEprom", shellRoutine(twsiWriteEprom), nullptr, "Write the test pattern to the I2C EEPROM", nullptr,
         "%s"},
        {"twsiReadEprom", shellRoutine(twsiReadEprom), nullptr, "Print the first 32 bytes of the I2C EEPROM", nullptr,
         "%s"},
        {"spiTest", shellRoutine(spiTest), nullptr, "Erase, write and read back the upper SPI flash sectors", nullptr,
         "%s"},
        {"smiTest", shellRoutine(smiTest), nullptr, "Read the Ethernet PHY's identifier", nullptr, "%s"},
        {"xorTest", shellRoutine(xorTest), nullptr, "Run the XOR engine copies", nullptr, "%s"},
        {"xorDram2DramTest", shellRoutine(xorDram2DramTest), nullptr, "XOR copies DRAM to DRAM on every channel",
         nullptr, "%s"},
        {"xorDram2DramTestChan", shellRoutine(xorDram2DramTestChan), "iiii", "XOR copy DRAM to DRAM on one channel",
         nullptr, "%s <channel> <destination> <source> <length>"},
        {"xor_waiton_eng", shellRoutine(xor_waiton_eng), "i", "Wait for an XOR channel", nullptr, "%s <channel>"},
        {"xorDram2DramSrcBurstLimitTest", shellRoutine(xorDram2DramSrcBurstLimitTest), "i",
         "XOR copies DRAM to DRAM with a source burst limit", nullptr, "%s <limit>"},
        {"xorSetSrcBurtLimit", shellRoutine(xorSetSrcBurtLimit), "ii", "Set an XOR channel's source burst limit",
         nullptr, "%s <channel> <limit>"},
        {"xorSpi2DramTest", shellRoutine(xorSpi2DramTest), nullptr, "XOR copy from the SPI flash to DRAM", nullptr,
         "%s"},
        {"xorSpi2DramSmartTest", shellRoutine(xorSpi2DramSmartTest), "iiiiiii", "Configurable SPI to DRAM XOR copy",
         nullptr, "%s <channel> <offset> <length> <burst> <buffer> <count> <flags>"},
        {"xorSpi2DramSmartSimpleTest", shellRoutine(xorSpi2DramSmartSimpleTest), nullptr, "One SPI to DRAM XOR copy",
         nullptr, "%s"},
        {"xorSpi2DramSrcBurstLimitTest", shellRoutine(xorSpi2DramSrcBurstLimitTest), "i",
         "SPI to DRAM XOR copy with a source burst limit", nullptr, "%s <limit>"},
        {"xorSpi2DramSrcBurstLimitTotalTest", shellRoutine(xorSpi2DramSrcBurstLimitTotalTest), nullptr,
         "SPI to DRAM XOR copies with every burst limit", nullptr, "%s"},
        {"xorSpi2DramTotalTest", shellRoutine(xorSpi2DramTotalTest), nullptr, "XOR copy of the whole SPI flash",
         nullptr, "%s"},
        {"xorSpi2DramLimitedTest", shellRoutine(xorSpi2DramLimitedTest), "i", "XOR copy of the SPI flash's start",
         nullptr, "%s <length>"},
        {"xorPex2DramTest", shellRoutine(xorPex2DramTest), "i", "XOR copy from PCIe space to DRAM", nullptr,
         "%s <length>"},
        {"read_CP15_regR1", shellRoutine(read_CP15_regR1), nullptr, "Return the CPU control register", nullptr, "%s"},
        {"read_CP15_extraFeatures", shellRoutine(read_CP15_extraFeatures), nullptr,
         "Print the CPU extra-features register", nullptr, "%s"},
        {"enableAlignmentFaultChecking_CP15_regR1", shellRoutine(enableAlignmentFaultChecking_CP15_regR1), nullptr,
         "Turn alignment faults on", nullptr, "%s"},
        {"disableAlignmentFaultChecking_CP15_regR1", shellRoutine(disableAlignmentFaultChecking_CP15_regR1), nullptr,
         "Turn alignment faults off", nullptr, "%s"},
        {"enableAlignmentFaultChecking_CP15_regR1_silent", shellRoutine(enableAlignmentFaultChecking_CP15_regR1_silent),
         nullptr, "Turn alignment faults on quietly", nullptr, "%s"},
        {"getCacheDetails_Control_Reg_R1", shellRoutine(getCacheDetails_Control_Reg_R1), nullptr,
         "Decode the cache type register", nullptr, "%s"},
        {"alignment_read_4_bytes_with_1_byte_align_test", shellRoutine(alignment_read_4_bytes_with_1_byte_align_test),
         nullptr, "Read a word 1 byte off alignment", nullptr, "%s"},
        {"alignment_read_4_bytes_with_2_byte_align_test", shellRoutine(alignment_read_4_bytes_with_2_byte_align_test),
         nullptr, "Read a word 2 bytes off alignment", nullptr, "%s"},
        {"alignment_read_4_bytes_with_3_byte_align_test", shellRoutine(alignment_read_4_bytes_with_3_byte_align_test),
         nullptr, "Read a word 3 bytes off alignment", nullptr, "%s"},
        {"alignment_write_4_bytes_with_1_byte_align_test", shellRoutine(alignment_write_4_bytes_with_1_byte_align_test),
         nullptr, "Write a word 1 byte off alignment", nullptr, "%s"},
        {"alignment_write_4_bytes_with_2_byte_align_test", shellRoutine(alignment_write_4_bytes_with_2_byte_align_test),
         nullptr, "Write a word 2 bytes off alignment", nullptr, "%s"},
        {"alignment_write_4_bytes_with_3_byte_align_test", shellRoutine(alignment_write_4_bytes_with_3_byte_align_test),
         nullptr, "Write a word 3 bytes off alignment", nullptr, "%s"},
        {"unaligned_test", shellRoutine(unaligned_test), "iiii", "Unaligned word round trips of four values", nullptr,
         "%s <a> <b> <c> <d>"},
        {"unaligned_test_caller", shellRoutine(unaligned_test_caller), nullptr,
         "Unaligned round trips of 16, 32, 48 and 64", nullptr, "%s"},
        {"mv_sheeva_event_select_read_cp15_0_r9_c13_1", shellRoutine(mv_sheeva_event_select_read_cp15_0_r9_c13_1),
         nullptr, "Return the CPU event select register", nullptr, "%s"},
        {"mv_sheeva_event_select_set_cp15_0_r9_c13_1", shellRoutine(mv_sheeva_event_select_set_cp15_0_r9_c13_1), "i",
         "Set the CPU event select register", nullptr, "%s <value>"},
        {"L2_PERF_READ_COUNTER_CNTRL0", shellRoutine(L2_PERF_READ_COUNTER_CNTRL0), nullptr,
         "Return L2 counter 0's control", nullptr, "%s"},
        {"L2_PERF_WRITE_COUNTER_CNTRL0", shellRoutine(L2_PERF_WRITE_COUNTER_CNTRL0), "i", "Set L2 counter 0's control",
         nullptr, "%s <value>"},
        {"L2_PERF_READ_COUNTER0_LOW", shellRoutine(L2_PERF_READ_COUNTER0_LOW), nullptr,
         "Return L2 counter 0's low word", nullptr, "%s"},
        {"L2_PERF_WRITE_COUNTER0_LOW", shellRoutine(L2_PERF_WRITE_COUNTER0_LOW), "i", "Set L2 counter 0's low word",
         nullptr, "%s <value>"},
        {"L2_PERF_READ_COUNTER0_HIGH", shellRoutine(L2_PERF_READ_COUNTER0_HIGH), nullptr,
         "Return L2 counter 0's high word", nullptr, "%s"},
        {"L2_PERF_WRITE_COUNTER0_HIGH", shellRoutine(L2_PERF_WRITE_COUNTER0_HIGH), "i", "Set L2 counter 0's high word",
         nullptr, "%s <value>"},
        {"mv_uniL2Cache_perf_cnt0_reg_set", shellRoutine(mv_uniL2Cache_perf_cnt0_reg_set), "i",
         "Set L2 counter 0's control, printing it", nullptr, "%s <value>"},
        {"mv_uniL2Cache_perf_test", shellRoutine(mv_uniL2Cache_perf_test), "i", "Clear L2 counter 0 and start it",
         nullptr, "%s <value>"},
    };
    shellCommandsAdd(kBspShellTopic, kBspShellTopicDescription, commands);
    // The value itself means nothing: initialising the constant is what makes the lambda run,
    // once, during static initialisation.
    return true;
}();

} // namespace
