/*
 * Drives the AHCI controller model through its memory-mapped registers, as a driver would, then
 * checks the registers, the data buffers, the disk image and the interrupt hook. The fixture makes
 * a disk image, creates a three-port controller and keeps the command structures in one PortMemory
 * block. A typical test starts the port, which publishes that block's addresses, fills a command
 * slot, sets its issue bit and polls for the outcome. Completions and interrupts may come from the
 * disk's thread, so the counters are atomic. Causes stay latched until a test clears them, and a
 * later command would otherwise be judged by an earlier error.
 */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <span>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/board/ahciHba.h"
#include "platform/board/driveBays.h"
#include "platform/board/i2cExpander.h"
#include "platform/board/regBus.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/board/sataIdentifyData.h"
#include "platform/board/twsiBus.h"
#include "platform/vx/semLib.h"
#include "platform/vx/spinLockLib.h"
#include "tests/support/BayDiskImage.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/DmaTestSupport.h"

namespace {

using boardtest::eventually;

constexpr UINT32 kBase = 0x50000000;
constexpr int kDiskSlot = 1; // power on pin 2 of the drive expander's port 0 (the 5-slot board)
constexpr UINT8 kDiskSlotPowerBit = 0x04;
constexpr int kEmptySlot = 2;
// Ports index the bays table in SetUp(), {kDiskSlot, -1, kEmptySlot}, so port 0 and drive slot 1
// name the same disk: register helpers take the port, the sataDisk calls take the slot.
constexpr unsigned kDiskPort = 0;
constexpr unsigned kEmptyPort = 2; // port 1 is a gap
constexpr UINT64 kGiB = 1ull << 30;
// The limit on buffers per command: prepare() writes one PRD for each into a table of this size.
constexpr unsigned kPrdsMax = 8;

using dmatest::busAddress;

using Buffers = std::vector<std::span<UINT8>>;

// What a driver sets up for a port: its command list, received-FIS area
// and one command table per slot.
struct CommandTable {
    // The three byte arrays add up to 64 + 16 + 48 = 128 bytes, which puts the PRDs at offset
    // 0x80, where AHCI expects them. Resizing one array would move them.
    UINT8 fis[64];
    UINT8 atapi[16];
    UINT8 reserved[48];
    vx::AhciPrd prds[kPrdsMax];
};
// The alignments are those AHCI demands, because the low bits of these addresses are not part of
// the pointer: 1024 for the command list, 256 for the received-FIS area and 128 for each command
// table.
struct alignas(1024) PortMemory {
    vx::AhciCommandHeader list[32];
    alignas(256) UINT8 received[256];
    alignas(128) CommandTable tables[32];
};

class AhciHbaModel : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        vx::sataDisksReset();
        makeDisk();
        const int bays[3] = {kDiskSlot, -1, kEmptySlot};
        // The mask 0x5 implements ports 0 and 2 of the three; 32 is the number of command slots
        // and the 3 after it the link speed generation. The reset test reads all of these back
        // from the capability registers.
        vx::AhciHbaConfig config{"AHCI test", kBase, 3, 0x5, 32, 3, false, bays};
        mHba = vx::ahciHbaCreate(config);
        ASSERT_NE(mHba, nullptr);
        vx::ahciHbaInterruptHook(mHba, [this](bool asserted) {
            if (asserted) {
                // The thread is stored before the count goes up, so a test that has seen the new
                // count reads the thread belonging to that interrupt.
                mRaisedOn = std::this_thread::get_id();
                ++mRaised;
            } else {
                ++mLowered;
            }
        });
        mHeapMemory = std::make_unique<PortMemory>();
        memset(mHeapMemory.get(), 0, sizeof(PortMemory));
        mMemory = mHeapMemory.get();
    }
    void TearDown() override
    {
        // A failed creation leaves SetUp() through its assertion with a null controller, and
        // TearDown() still runs.
        if (mHba != nullptr) {
            // The engine stops before the fixture's members go away, since an issued command
            // refers to the memory in mHeapMemory.
            stopPort(kDiskPort);
            vx::ahciHbaDestroy(mHba);
        }
        vx::sataDisksReset();
        vx::boardPinsReset();
        TempStateFolderTest::TearDown();
    }

    std::string imagePath() const { return teststate::bayImagePath(stateFolder(), 1); }

    void makeDisk()
    {
        (void)teststate::makeBayDisk(stateFolder(), 1, "rotating", kGiB, "SERIAL1");
        vx::boardPinsReset();
    }

    static UINT32 reg(UINT32 offset) { return vx::read32(kBase + offset); }
    static void regSet(UINT32 offset, UINT32 value) { vx::write32(kBase + offset, value); }
    static UINT32 preg(unsigned port, UINT32 offset) { return reg(vx::ahciPortReg(port, offset)); }
    static void pregSet(unsigned port, UINT32 offset, UINT32 value) { regSet(vx::ahciPortReg(port, offset), value); }

    // Publishes the addresses of whatever mMemory points to at this moment, then starts the
    // engines. A test that moves mMemory has to do so before this call.
    void startPort(unsigned port)
    {
        pregSet(port, vx::kAhciPxClb, busAddress(mMemory->list));
        // Bus addresses here fit in 32 bits, so the upper halves of both pointers are zero.
        pregSet(port, vx::kAhciPxClbu, 0);
        pregSet(port, vx::kAhciPxFb, busAddress(mMemory->received));
        pregSet(port, vx::kAhciPxFbu, 0);
        for (unsigned slot = 0; slot < 32; ++slot) {
            mMemory->list[slot].table = busAddress(&mMemory->tables[slot]);
        }
        // Two writes, because AHCI wants FIS reception on before the command engine starts: the
        // engine needs somewhere to put the device's answers.
        pregSet(port, vx::kAhciPxCmd, vx::kAhciCmdFre);
        pregSet(port, vx::kAhciPxCmd, vx::kAhciCmdFre | vx::kAhciCmdSt);
    }
    // Clears both enables at once. This also withdraws the commands still issued, so the
    // command-issue register reads 0 afterwards.
    static void stopPort(unsigned port) { pregSet(port, vx::kAhciPxCmd, 0); }

    // Builds slot `slot`'s header, register FIS and PRDs.
    void prepare(unsigned slot, UINT8 command, UINT64 lba, UINT16 count, const Buffers& buffers)
    {
        CommandTable& t = mMemory->tables[slot];
        memset(t.fis, 0, sizeof t.fis);
        t.fis[0] = vx::kAhciFisRegH2D;
        t.fis[1] = vx::kAhciFisCommandBit;
        t.fis[2] = command;
        UINT8 lbaBytes[6];
        // Splits the address into bytes, lowest first, because the FIS keeps it in two separate
        // groups: bytes 0 to 2 go to fis[4..6] and bytes 3 to 5 to fis[8..10]. LBA 0x100 gives 00
        // 01 00 00 00 00, so only fis[5] is nonzero.
        for (int i = 0; i < 6; ++i) {
            lbaBytes[i] = UINT8(lba >> (8 * i));
        }
        memcpy(&t.fis[4], lbaBytes, 3);
        t.fis[7] = 0xE0;
        memcpy(&t.fis[8], lbaBytes + 3, 3);
        t.fis[12] = UINT8(count);
        t.fis[13] = UINT8(count >> 8);
        for (size_t n = 0; n < buffers.size(); ++n) {
            // A PRD holds its byte count less one: a 512-byte buffer is entered as 511. Buffers
            // must therefore not be empty, as a size of 0 would wrap around to 0xFFFFFFFF.
            t.prds[n] = {busAddress(buffers[n].data()), 0, 0, UINT32(buffers[n].size() - 1)};
        }
        // The upper half carries the number of PRDs, so three buffers give 0x30005. A command
        // without data, such as a flush, passes no buffers and leaves it 0.
        mMemory->list[slot].flags = 5 | UINT32(buffers.size()) << 16;
        // Zeroed so that a later nonzero value can only come from this command; tests also read 0
        // here as proof that a command never ran.
        mMemory->list[slot].bytesMoved = 0;
    }

    void issue(unsigned slot, UINT8 command, UINT64 lba, UINT16 count, const Buffers& buffers)
    {
        prepare(slot, command, lba, count, buffers);
        // Writing a 1 sets that slot's bit and zeros change nothing, so commands issued in other
        // slots stay as they are.
        pregSet(kDiskPort, vx::kAhciPxCi, 1u << slot);
    }

    // Waits for the slot to leave the command-issue register or the port
    // to report a task-file error.
    bool finished(unsigned slot, unsigned port = kDiskPort)
    {
        // The error is tested too because a failed port may hold further commands, whose bits
        // would stay set. A host bus error leaves the slot's bit set as well, so the bad-PRD test
        // polls for that cause itself.
        return eventually([&] {
            return (preg(port, vx::kAhciPxCi) & (1u << slot)) == 0 ||
                   (preg(port, vx::kAhciPxIs) & vx::kAhciPxIsTfes) != 0;
        });
    }

    bool run(unsigned slot, UINT8 command, UINT64 lba, UINT16 count, const Buffers& buffers)
    {
        issue(slot, command, lba, count, buffers);
        // finished() also returns true on a task-file error, so success needs the second test. The
        // error bit is latched: after a failure, run() reports false until portCausesClear() has
        // been called.
        return finished(slot) && (preg(kDiskPort, vx::kAhciPxIs) & vx::kAhciPxIsTfes) == 0;
    }

    // Clears by writing back the bits just read, from the source outwards. The PHY change cause in
    // PxIS follows its bit in PxSERR and cannot clear before it, and the controller's IS collects
    // the ports' causes, so it goes last.
    void portCausesClear(unsigned port)
    {
        pregSet(port, vx::kAhciPxSerr, preg(port, vx::kAhciPxSerr));
        pregSet(port, vx::kAhciPxIs, preg(port, vx::kAhciPxIs));
        regSet(vx::kAhciIs, reg(vx::kAhciIs));
    }

    // Drives the bays' power pins through the expander, as the firmware does.
    static void bayPower(UINT8 port0)
    {
        auto write = [](UINT8 command, UINT8 value) {
            MV_TWSI_SLAVE slave{{vx::kI2cExpanderDrives, ADDR7_BIT}, TRUE, command, FALSE};
            // A failed assertion leaves only the lambda, so the second register is still written
            // after a failure of the first.
            ASSERT_EQ(vx::mvTwsiWrite(vx::kI2cExpanderChannel, &slave, &value, 1), MV_OK);
        };
        write(vx::kI2cExpanderOutput, port0);
        write(vx::kI2cExpanderConfig, 0x00);
    }

    // Goes through mMemory, so it follows a test that has placed the port memory elsewhere.
    const UINT8* d2h() const { return mMemory->received + vx::kAhciReceivedD2H; }

    static std::vector<UINT8> pattern(size_t bytes, UINT8 seed)
    {
        std::vector<UINT8> data(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            // i * 13 repeats every 256 bytes, which alone would make all sectors of a buffer
            // equal. Adding i / 512 sets them apart, so swapped sectors are noticed: with seed 1,
            // sector 0 starts with 1 and sector 1 with 2.
            data[i] = UINT8(seed + i * 13 + i / 512);
        }
        return data;
    }

    vx::AhciHba* mHba = nullptr;
    std::unique_ptr<PortMemory> mHeapMemory;
    PortMemory* mMemory = nullptr; // the heap's, unless a test places it
    // Atomic because the hook runs on the thread that completes the command, which may be the
    // disk's rather than the test's.
    std::atomic<int> mRaised{0};
    std::atomic<int> mLowered{0};
    std::atomic<std::thread::id> mRaisedOn{};
};

TEST_F(AhciHbaModel, ResetLeavesCapabilitiesPortsAndLinks)
{
    regSet(vx::kAhciGhc, vx::kAhciGhcAe | vx::kAhciGhcIe);
    pregSet(kDiskPort, vx::kAhciPxIe, 0xFFFFFFFF);
    // Written without the other enables, and the register then reads 0 as a whole. The controller
    // enable has to be set again after a reset.
    regSet(vx::kAhciGhc, vx::kAhciGhcHr);
    EXPECT_EQ(reg(vx::kAhciGhc), 0u) << "the reset bit clears itself, and the reset clears the enables";
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxIe), 0u);
    regSet(vx::kAhciGhc, vx::kAhciGhcAe);
    EXPECT_EQ(reg(vx::kAhciGhc), vx::kAhciGhcAe);

    UINT32 cap = reg(vx::kAhciCap);
    // Port and slot counts are stored less one, so 2 stands for three ports and 31 for 32 slots.
    EXPECT_EQ(cap & 0x1F, 2u) << "three ports";
    EXPECT_EQ((cap >> 8) & 0x1F, 31u) << "32 command slots";
    EXPECT_EQ((cap >> 20) & 0xF, 3u) << "up to 6 Gb/s";
    EXPECT_EQ(cap & (1u << 30), 0u) << "no queued commands";
    EXPECT_EQ(reg(vx::kAhciVs), vx::kAhciVersion);
    EXPECT_EQ(reg(vx::kAhciPi), 0x5u) << "port 1 is a gap";

    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSsts), 0x133u) << "device present at 6 Gb/s, active";
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSig), vx::kAhciSignatureAta);
    EXPECT_EQ(preg(kEmptyPort, vx::kAhciPxSsts), 0u) << "the empty bay shows no device";
    pregSet(1, vx::kAhciPxClb, 0x1000);
    EXPECT_EQ(preg(1, vx::kAhciPxClb), 0u) << "the gap has no registers";
    EXPECT_EQ(preg(1, vx::kAhciPxSsts), 0u);
}

// The low digit of PxSCTL holds the link in reset while it is 1, and the next digit caps the
// speed. Writing 0x21 and then 0x20 gives one reset pulse with the cap kept, so the link returns
// with 2 in the speed digit of PxSSTS (0x123) instead of 3 (0x133).
TEST_F(AhciHbaModel, ComresetWithASpeedLimitRetrainsTheLinkSlower)
{
    pregSet(kDiskPort, vx::kAhciPxSctl, 0x21);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSsts) & 0xF, 1u) << "during the reset pulse: device seen, no link";
    pregSet(kDiskPort, vx::kAhciPxSctl, 0x20);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSsts), 0x123u) << "back up, limited to 3 Gb/s";
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSctl), 0x20u);
}

TEST_F(AhciHbaModel, VendorRegistersLogEveryWriteAndKeepValuesPerIndex)
{
    regSet(0xB0, 0x8D);
    regSet(0xB4, 0xC962);
    regSet(0xB0, 0x18D);
    regSet(0xB4, 0x1234);
    regSet(vx::ahciPortReg(1, 0x78), 0x8D); // a gap's vendor pair still answers
    regSet(vx::ahciPortReg(1, 0x7C), 0x77);
    // Selecting 0x8D again must bring back 0xC962, not the 0x1234 stored last under 0x18D. Port 1
    // used the same index for 0x77, so this also shows that each register pair keeps its own
    // values.
    regSet(0xB0, 0x8D);
    EXPECT_EQ(reg(0xB4), 0xC962u) << "the data register reads the value of the current index";
    EXPECT_EQ(reg(vx::ahciPortReg(1, 0x7C)), 0x77u);
    std::vector<vx::AhciVendorWrite> log = vx::ahciHbaVendorLog(mHba);
    // Seven writes were made above, index selections included; the two reads add no entry. An
    // entry's index is the one selected when the write came.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[1].offset, 0xB4u);
    EXPECT_EQ(log[1].index, 0x8Du);
    EXPECT_EQ(log[1].value, 0xC962u);
    EXPECT_EQ(log[3].index, 0x18Du);
    EXPECT_EQ(log[5].offset, vx::ahciPortReg(1, 0x7C));
}

TEST_F(AhciHbaModel, RunningBitsFollowTheirEnablesAndAStoppedPortTakesNoCommand)
{
    pregSet(kDiskPort, vx::kAhciPxCmd, vx::kAhciCmdFre);
    // The enable and its running bit change together, so the model needs no polling here as a real
    // controller would.
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxCmd), vx::kAhciCmdFre | vx::kAhciCmdFr);
    pregSet(kDiskPort, vx::kAhciPxCi, 1);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxCi), 0u) << "no command engine, no issue";
    pregSet(kDiskPort, vx::kAhciPxCmd, vx::kAhciCmdFre | vx::kAhciCmdSt);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxCmd), vx::kAhciCmdFre | vx::kAhciCmdFr | vx::kAhciCmdSt | vx::kAhciCmdCr);
    pregSet(kDiskPort, vx::kAhciPxCmd, 0);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxCmd), 0u);
}

TEST_F(AhciHbaModel, IdentifyLandsItsSectorAndTheDeviceRegisterFis)
{
    startPort(kDiskPort);
    // Filled with 0xEE so that a transfer that never reached the buffer cannot pass for data.
    std::vector<UINT8> data(vx::kSataIdentifyBytes, 0xEE);
    ASSERT_TRUE(run(3, vx::kAtaIdentifyDevice, 0, 0, {data}));

    std::vector<UINT8> expected(vx::kSataIdentifyBytes);
    vx::SataBuffer buffer{expected.data(), vx::kSataIdentifyBytes};
    vx::SataResult r{};
    // Asks the disk directly for the same sector, bypassing the controller, and takes that as the
    // expected content.
    ASSERT_EQ(vx::sataDiskExecute(kDiskSlot, {{vx::kAtaIdentifyDevice, 0, 0, 0, 0xE0}, &buffer, 1}, &r), OK);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(mMemory->list[3].bytesMoved, vx::kSataIdentifyBytes);
    EXPECT_EQ(d2h()[0], vx::kAhciFisRegD2H);
    EXPECT_EQ(d2h()[2], vx::kAtaStatusOk);
    // Comparing the whole register with the status also requires the error byte above it to be
    // zero.
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxTfd), UINT32(vx::kAtaStatusOk));
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxIs) & vx::kAhciPxIsDhrs, 0u);
}

TEST_F(AhciHbaModel, SoftwareResetHeadersCompleteAndTheReleaseBringsTheSignature)
{
    startPort(kDiskPort);
    CommandTable& t = mMemory->tables[0];
    // fis[1] stays 0 from SetUp(), which makes this a control update and not a command. The two
    // halves differ in bit 2 of the control byte fis[15]: 0x0C asserts the software reset and 0x08
    // releases it.
    t.fis[0] = vx::kAhciFisRegH2D;
    t.fis[15] = 0x0C;
    mMemory->list[0].flags = 0x505;
    pregSet(kDiskPort, vx::kAhciPxCi, 1);
    ASSERT_TRUE(finished(0));
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxIs) & vx::kAhciPxIsDhrs, 0u) << "the reset half brings no FIS";
    t.fis[15] = 0x08;
    mMemory->list[0].flags = 5;
    pregSet(kDiskPort, vx::kAhciPxCi, 1);
    ASSERT_TRUE(finished(0));
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxIs) & vx::kAhciPxIsDhrs, 0u);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSig), vx::kAhciSignatureAta);
}

TEST_F(AhciHbaModel, WriteAndReadOverSeveralPrdsReachTheImage)
{
    startPort(kDiskPort);
    // 1024 + 2048 + 1024 = 4096 bytes, the eight sectors the command asks for.
    std::vector<UINT8> a = pattern(1024, 1), b = pattern(2048, 2), c = pattern(1024, 3);
    ASSERT_TRUE(run(0, vx::kAtaWriteDmaExt, 0x100, 8, {a, b, c}));
    EXPECT_EQ(mMemory->list[0].bytesMoved, 4096u);
    // The image is read through the file system below, so the disk has to flush the written
    // sectors first.
    ASSERT_TRUE(run(1, vx::kAtaFlushCacheExt, 0, 0, {}));

    std::vector<UINT8> written = a;
    written.insert(written.end(), b.begin(), b.end());
    written.insert(written.end(), c.begin(), c.end());
    std::vector<UINT8> image(4096);
    std::ifstream file(imagePath(), std::ios::binary);
    // The image is flat, with sector n at byte n * 512: sector 0x100 lies at 0x20000.
    file.seekg(0x100 * 512);
    file.read(reinterpret_cast<char*>(image.data()), std::streamsize(image.size()));
    EXPECT_EQ(image, written) << "the flushed sectors are on the image";

    // Split at 512 bytes, unlike the write's 1024 and 3072, so an error at a PRD boundary cannot
    // cancel out between writing and reading.
    std::vector<UINT8> first(512, 0), rest(3584, 0);
    ASSERT_TRUE(run(2, vx::kAtaReadDmaExt, 0x100, 8, {first, rest}));
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, written);
}

TEST_F(AhciHbaModel, AMediaErrorStopsThePortUntilItsEngineRestarts)
{
    ASSERT_EQ(vx::sataDiskMediaErrorAdd(kDiskSlot, 100, 199), OK);
    startPort(kDiskPort);
    std::vector<UINT8> data(4096);
    // Sectors 150 to 157 lie well inside the range marked bad above.
    issue(4, vx::kAtaReadDmaExt, 150, 8, {data});
    ASSERT_TRUE(finished(4));
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxIs) & vx::kAhciPxIsTfes, 0u);
    UINT32 tfd = preg(kDiskPort, vx::kAhciPxTfd);
    EXPECT_NE(tfd & vx::kAtaStatusErr, 0u);
    EXPECT_EQ((tfd >> 8) & 0xFF, UINT32(vx::kAtaErrorUnc)) << "the error byte";
    EXPECT_EQ(d2h()[3], vx::kAtaErrorUnc);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxCi) & (1u << 4), 0u) << "the failed command completes";

    issue(5, vx::kAtaReadDmaExt, 0, 8, {data});
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxCi) & (1u << 5), 0u) << "the port holds the next command";
    stopPort(kDiskPort);
    EXPECT_EQ(mMemory->list[5].bytesMoved, 0u) << "it never ran";
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxCi), 0u) << "stopping the engine withdraws it";
    // Needed before the next run(), which would take the latched task-file error for its own.
    portCausesClear(kDiskPort);
    startPort(kDiskPort);
    EXPECT_TRUE(run(5, vx::kAtaReadDmaExt, 0, 8, {data})) << "a restarted port runs commands again";
}

TEST_F(AhciHbaModel, ABadPrdAddressIsAHostBusErrorThatHoldsThePort)
{
    dmatest::DmaMemory ram(vx::kVmPageSize);
    const struct {
        const char* what;
        UINT32 address;
    } cases[] = {
        {"no address", 0},
        {"RAM no region holds", dmatest::kUnheldRam},
        {"a buffer running past its region", ram.physAt(vx::kVmPageSize - 256)},
    };
    std::vector<UINT8> data(512);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startPort(kDiskPort);
        prepare(1, vx::kAtaReadDmaExt, 0, 1, {data});
        // Replaces the valid address prepare() has just written, which is why the slot is issued
        // by hand: issue() would prepare it again and undo this. In the last case the buffer
        // starts 256 bytes before the end of the page, so a 512-byte read runs 256 bytes over.
        mMemory->tables[1].prds[0].address = c.address;
        pregSet(kDiskPort, vx::kAhciPxCi, 1u << 1);
        ASSERT_TRUE(eventually([&] { return (preg(kDiskPort, vx::kAhciPxIs) & vx::kAhciPxIsHbfs) != 0; }));
        EXPECT_EQ(preg(kDiskPort, vx::kAhciPxCi), 1u << 1) << "the command is not completed";
        stopPort(kDiskPort);
        portCausesClear(kDiskPort);
        startPort(kDiskPort);
        // The same slot works once the port has been stopped, cleared and started; run() prepares
        // it anew with the good address.
        EXPECT_TRUE(run(1, vx::kAtaReadDmaExt, 0, 1, {data}));
        stopPort(kDiskPort);
    }
}

// The sanitizer build places the map's memory away from its physical
// addresses: there only a model that translates bus addresses gets here.
TEST_F(AhciHbaModel, MemoryOfTheRamMapIsReachedByItsPhysicalAddress)
{
    constexpr UINT32 kDataBytes = 4096;
    dmatest::DriverMemory<PortMemory> ram(kDataBytes, 7);
    // Has to come before startPort(), which publishes the addresses of the block mMemory points
    // to.
    mMemory = ram.control;
    startPort(kDiskPort);

    ASSERT_TRUE(run(0, vx::kAtaWriteDmaExt, 0x200, 8, {ram.written}));
    ASSERT_TRUE(run(1, vx::kAtaReadDmaExt, 0x200, 8, {ram.read}));
    EXPECT_TRUE(ram.readBack());
    EXPECT_EQ(mMemory->list[1].bytesMoved, kDataBytes);
    EXPECT_EQ(d2h()[0], vx::kAhciFisRegD2H) << "the answer lands in the received-FIS area";
    // `ram` is destroyed when the test returns, before TearDown() stops the port, so the engine
    // must let go of it here.
    stopPort(kDiskPort);
}

TEST_F(AhciHbaModel, ACommandTheDiskNeverAnswersStaysIssuedUntilTheEngineStops)
{
    startPort(kDiskPort);
    ASSERT_EQ(vx::sataDiskStallSet(kDiskSlot, TRUE), OK);
    std::vector<UINT8> late(512, 0xEE);
    issue(0, vx::kAtaReadDmaExt, 0, 1, {late});
    // Waits until the drive holds the read, so that stopping the port withdraws a command already
    // under way and not one still in the controller.
    ASSERT_TRUE(eventually([] { return vx::sataDiskCommandsPending(kDiskSlot) == 1; })) << "the read reached the drive";
    stopPort(kDiskPort);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxCi), 0u);
    ASSERT_EQ(vx::sataDiskStallSet(kDiskSlot, FALSE), OK);
    startPort(kDiskPort);
    std::vector<UINT8> data = pattern(512, 9);
    // Uses another slot and another sector than the withdrawn read, so a late completion of slot 0
    // could not be mistaken for this one.
    EXPECT_TRUE(run(1, vx::kAtaWriteDmaExt, 8, 1, {data})) << "the port serves the next command";
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxCi), 0u) << "the withdrawn command's late answer completes nothing";
    // The image's sector 0 reads as zeros, so a late transfer would have overwritten the 0xEE
    // bytes.
    EXPECT_EQ(late, std::vector<UINT8>(512, 0xEE)) << "the drive wrote nothing into the withdrawn read's buffer";
}

TEST_F(AhciHbaModel, PullAndInsertChangeTheLinkAndRaiseThePhyChange)
{
    regSet(vx::kAhciGhc, vx::kAhciGhcAe | vx::kAhciGhcIe);
    // Only the PHY change is enabled. The pull latches the connect change as well, but the line
    // rises once.
    pregSet(kDiskPort, vx::kAhciPxIe, vx::kAhciPxIsPrcs);
    ASSERT_EQ(vx::sataDiskPull(kDiskSlot), OK);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSsts), 0u) << "no device, no power state";
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxIs) & (vx::kAhciPxIsPrcs | vx::kAhciPxIsPcs),
              vx::kAhciPxIsPrcs | vx::kAhciPxIsPcs);
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxSerr) & vx::kAhciSerrDiagX, 0u);
    EXPECT_EQ(reg(vx::kAhciIs), 1u << kDiskPort);
    EXPECT_EQ(mRaised.load(), 1);

    pregSet(kDiskPort, vx::kAhciPxIs, vx::kAhciPxIsPrcs);
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxIs) & vx::kAhciPxIsPrcs, 0u) << "the change stays until its error bit clears";
    portCausesClear(kDiskPort);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxIs), 0u);
    EXPECT_EQ(reg(vx::kAhciIs), 0u);
    // One fall in all: the attempt to clear PxIS alone left the cause pending and the line up.
    EXPECT_EQ(mLowered.load(), 1);

    ASSERT_EQ(vx::sataDiskInsert(kDiskSlot), OK);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSsts), 0x133u);
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxIs) & vx::kAhciPxIsPrcs, 0u);
    EXPECT_EQ(mRaised.load(), 2);
    EXPECT_EQ(preg(kEmptyPort, vx::kAhciPxIs), 0u) << "other bays see nothing";
}

// The port is not started and no interrupt is enabled here; the link state and its error bit
// change regardless.
TEST_F(AhciHbaModel, AForcedLinkDownChangesTheLink)
{
    ASSERT_EQ(vx::sataDiskLinkDownSet(kDiskSlot, TRUE), OK);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSsts), 0u);
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxSerr) & vx::kAhciSerrDiagX, 0u);
    ASSERT_EQ(vx::sataDiskLinkDownSet(kDiskSlot, FALSE), OK);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSsts), 0x133u);
}

TEST_F(AhciHbaModel, BayPowerTakesTheLinkDownAndBringsItBack)
{
    bayPower(0xFF);
    // Driving the pins for the first time may itself leave causes behind; clearing them ties the
    // next PHY change to the power cut.
    portCausesClear(kDiskPort);
    bayPower(UINT8(0xFF & ~kDiskSlotPowerBit));
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSsts), 0u);
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxIs) & vx::kAhciPxIsPrcs, 0u);
    portCausesClear(kDiskPort);
    bayPower(0xFF);
    EXPECT_EQ(preg(kDiskPort, vx::kAhciPxSsts), 0x133u);
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxIs) & vx::kAhciPxIsPrcs, 0u);
}

TEST_F(AhciHbaModel, EachControllerSeesTheBaysItsTableGives)
{
    constexpr UINT32 kOtherBase = kBase + 0x10000;
    // The same disk hangs on port 1 of this controller and port 0 of the first, so one pull must
    // show at each controller's own port number.
    const int bays[2] = {-1, kDiskSlot};
    vx::AhciHba* other = vx::ahciHbaCreate({"AHCI other", kOtherBase, 2, 0x3, 8, 2, false, bays});
    ASSERT_NE(other, nullptr);
    // The base is already taken by `other`, and creation refuses a window that overlaps.
    EXPECT_EQ(vx::ahciHbaCreate({"AHCI overlap", kOtherBase, 2, 0x3, 8, 2, false, bays}), nullptr);
    EXPECT_EQ((vx::read32(kOtherBase + vx::kAhciCap) >> 8) & 0x1F, 7u);
    EXPECT_EQ(vx::read32(kOtherBase + vx::ahciPortReg(0, vx::kAhciPxSsts)), 0u);
    EXPECT_EQ(vx::read32(kOtherBase + vx::ahciPortReg(1, vx::kAhciPxSsts)), 0x123u) << "3 Gb/s adapter";
    ASSERT_EQ(vx::sataDiskPull(kDiskSlot), OK);
    EXPECT_NE(vx::read32(kOtherBase + vx::ahciPortReg(1, vx::kAhciPxIs)) & vx::kAhciPxIsPrcs, 0u);
    EXPECT_EQ(vx::read32(kOtherBase + vx::ahciPortReg(0, vx::kAhciPxIs)), 0u);
    vx::ahciHbaDestroy(other);
    EXPECT_EQ(vx::read32(kOtherBase + vx::kAhciCap), 0xFFFFFFFFu) << "the window is gone with its controller";
    EXPECT_EQ(vx::read32(kBase + vx::kAhciPi), 0x5u) << "the first controller stays";
}

TEST_F(AhciHbaModel, TheLineRisesOnlyWhenTheControllerAndThePortAllowIt)
{
    struct Case {
        bool controller;
        UINT32 portEnables;
        bool raised;
    };
    // Each read ends with a device register FIS. The first case sets the port's bit in IS but the
    // controller's enable keeps the line down; in the second and third the port does not enable
    // that cause, so IS stays 0 as well.
    const Case cases[] = {
        {false, vx::kAhciPxIsDhrs, false},
        {true, 0, false},
        {true, vx::kAhciPxIsTfes, false},
        {true, vx::kAhciPxIsDhrs, true},
    };
    startPort(kDiskPort);
    std::vector<UINT8> data(512);
    for (const Case& c : cases) {
        int before = mRaised.load();
        regSet(vx::kAhciGhc, vx::kAhciGhcAe | (c.controller ? vx::kAhciGhcIe : 0));
        pregSet(kDiskPort, vx::kAhciPxIe, c.portEnables);
        ASSERT_TRUE(run(0, vx::kAtaReadDmaExt, 0, 1, {data}));
        if (c.raised) {
            // Polled because the slot may leave the command-issue register before the hook has
            // counted the interrupt.
            EXPECT_TRUE(eventually([&] { return mRaised.load() == before + 1; }));
        } else {
            EXPECT_EQ(mRaised.load(), before) << c.controller << " " << c.portEnables;
        }
        EXPECT_EQ(reg(vx::kAhciIs) != 0, c.portEnables == vx::kAhciPxIsDhrs) << "the port's pending bit";
        portCausesClear(kDiskPort);
        regSet(vx::kAhciGhc, vx::kAhciGhcAe);
    }
    EXPECT_EQ(mLowered.load(), 1) << "the handler's clearing lowers the line";
}

// A driver issues holding its port's ISR spinlock and notes the issue after
// giving it: the command runs on the issuing thread once that thread has
// left the issuing path, and its interrupt is raised there.
class AhciHbaIssuer : public AhciHbaModel {
protected:
    void SetUp() override
    {
        AhciHbaModel::SetUp();
        regSet(vx::kAhciGhc, vx::kAhciGhcAe | vx::kAhciGhcIe);
        pregSet(kDiskPort, vx::kAhciPxIe, vx::kAhciPxIsDhrs | vx::kAhciPxIsTfes);
        startPort(kDiskPort);
        vx::spinLockIsrInit(&mPortLock, 0);
    }

    // Issues a one-sector read under the lock; true when nothing of it ran
    // before the lock was given.
    bool readUnderTheLock(std::vector<UINT8>* data)
    {
        vx::spinLockIsrTake(&mPortLock);
        issue(0, vx::kAtaReadDmaExt, 0, 1, {*data});
        // Looks at the register while the lock is still held: the same read after the lock is
        // given would make the command run.
        bool waited = (preg(kDiskPort, vx::kAhciPxCi) & 1) != 0 && untouched();
        vx::spinLockIsrGive(&mPortLock);
        return waited;
    }

    // Looks only at memory and the counter, never at a register, so checking does not itself set
    // the waiting command off. Valid for slot 0 alone.
    bool untouched() const { return mMemory->list[0].bytesMoved == 0 && mRaised == 0; }

    vx::spinlockIsr_t mPortLock;
};

TEST_F(AhciHbaIssuer, ACommandRunsAndInterruptsOnTheIssuerOnceItHasLeftTheIssuingPath)
{
    struct Case {
        const char* leaves;
        std::function<void()> next;
    };
    // Created full so that the one take in the table returns at once. A second take would wait
    // forever, as nobody gives it.
    SEM_ID full = vx::semBCreate(0, vx::SEM_FULL);
    ASSERT_NE(full, nullptr);
    const Case cases[] = {
        {"by waiting", [full] { (void)vx::semTake(full, WAIT_FOREVER); }},
        {"by reading the controller", [this] { (void)preg(kDiskPort, vx::kAhciPxIs); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaves);
        // untouched() and the count of 1 below both need the counter to start from zero in each
        // case.
        mRaised = 0;
        mMemory->list[0].bytesMoved = 0;
        std::vector<UINT8> data(512, 0xEE);
        ASSERT_TRUE(readUnderTheLock(&data)) << "nothing runs while the issuer holds interrupts off";
        EXPECT_TRUE(untouched()) << "nor as it gives the lock";
        c.next();
        // Checked without polling and ahead of any register read: the command must have run inside
        // next(), and reading PxCI first could run it and hide a failure.
        EXPECT_EQ(mMemory->list[0].bytesMoved, 512u);
        EXPECT_EQ(preg(kDiskPort, vx::kAhciPxCi), 0u);
        EXPECT_EQ(data, std::vector<UINT8>(512, 0)) << "the sector of the sparse image";
        EXPECT_EQ(mRaised.load(), 1);
        EXPECT_EQ(mRaisedOn.load(), std::this_thread::get_id());
        // Lowers the line, so the next case's command can raise it again and be counted.
        portCausesClear(kDiskPort); // as the handler does
    }
    (void)vx::semDelete(full);
}

TEST_F(AhciHbaIssuer, ACommandTheDiskMustDelayGoesToTheDisksThread)
{
    ASSERT_EQ(vx::sataDiskLatencySet(kDiskSlot, 20000), OK);
    std::vector<UINT8> data(512, 0xEE);
    ASSERT_TRUE(readUnderTheLock(&data));
    EXPECT_NE(preg(kDiskPort, vx::kAhciPxCi), 0u) << "the issuer does not wait out the drive's latency";
    ASSERT_TRUE(finished(0));
    EXPECT_EQ(data, std::vector<UINT8>(512, 0));
    // Waiting for the count also makes sure that mRaisedOn has been set; its initial value would
    // differ from this thread's id as well.
    ASSERT_TRUE(eventually([&] { return mRaised.load() == 1; }));
    EXPECT_NE(mRaisedOn.load(), std::this_thread::get_id());
}

} // namespace
