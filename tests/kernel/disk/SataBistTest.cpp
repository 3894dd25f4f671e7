/*
 * Runs the SATA self-test commands by slot number and checks the exact order of register writes
 * each one makes. A slot on an AHCI controller is reached through ahciDrvStruct to an emulated
 * controller, which logs writes to its index and data registers. A slot on the SoC goes to that
 * interface's port registers, which have a separate log. Tests look at both logs, so a write that
 * takes the wrong path is caught. Both logs must start empty for the comparison to hold, and the
 * fixture and its helpers see to that.
 */
#include "kernel/disk/sataBist.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskBoardGlue.h"
#include "platform/board/ahciHba.h"
#include "platform/board/mvSataCore.h"
#include "platform/board/regBus.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using testconsole::consoleOf;

// The 5-slot board: slot 0 on the SoC's interface 0 and slot 5 on its
// interface 1; slots 1 and 2 on the first AHCI controller's ports 0 and 1.
constexpr int kSocSlot = 0;
constexpr int kSocSlotInterface1 = 5;
constexpr int kAhciSlot = 1;
constexpr int kAhciSlotPort1 = 2;
// Used both to create the emulated controller and as the controller's BAR, so register writes
// under test land in the emulation.
constexpr UINT32 kBar = 0x50000000;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// In the log, a data write carries the index selected just before it, while an index write shows 0
// there. The defaulted comparison lets whole logs be compared as vectors.
struct VendorWrite {
    UINT32 offset;
    UINT32 index;
    UINT32 value;
    bool operator==(const VendorWrite&) const = default;
};

class SataBist : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        (void)consoleOf([] { bspDiskConfigureDiskTable(); });
        // Neither port is tied to a disk bay; only the registers are needed.
        const int noBays[2] = {-1, -1};
        mHba = vx::ahciHbaCreate({"BIST controller", kBar, 2, 0x3, 32, 3, false, noBays});
        ASSERT_NE(mHba, nullptr);
        mCtrl.diskOxaAhciBar = reinterpret_cast<void*>(uintptr_t(kBar));
        for (unsigned port = 0; port < 2; ++port) {
            // The fixture owns the drives and the global table gets plain pointers, so TearDown
            // must clear the table before the drives are destroyed.
            mDrives[port] = std::make_unique<diskOxaAhciDrive>();
            mDrives[port]->pCtrl = &mCtrl;
            mDrives[port]->portNum = port;
        }
        ahciDrvStruct[kAhciSlot] = mDrives[0].get();
        ahciDrvStruct[kAhciSlotPort1] = mDrives[1].get();
        // Anything logged during setup is dropped, so a test sees only its own writes.
        vx::mvSataCoreRegLogClear();
    }
    void TearDown() override
    {
        ahciDrvStruct[kAhciSlot] = nullptr;
        ahciDrvStruct[kAhciSlotPort1] = nullptr;
        // Still null if creation failed in SetUp, since TearDown runs in that case too.
        if (mHba != nullptr) {
            vx::ahciHbaDestroy(mHba);
        }
        TempStateFolderTest::TearDown();
    }

    std::vector<VendorWrite> vendorLog() const
    {
        std::vector<VendorWrite> log;
        for (const vx::AhciVendorWrite& w : vx::ahciHbaVendorLog(mHba)) {
            log.push_back({w.offset, w.index, w.value});
        }
        return log;
    }

    // Sets SoC registers to a known value without logging them.
    static void socPreset(unsigned interface, const std::vector<UINT32>& offsets, UINT32 value)
    {
        for (UINT32 offset : offsets) {
            // These writes are logged like any others, so the log is cleared after the last one.
            vx::write32(mvSataPortReg(interface, offset), value);
        }
        vx::mvSataCoreRegLogClear();
    }

    static std::vector<MvSataRegWrite> socLog() { return vx::mvSataCoreRegLog(); }

    vx::AhciHba* mHba = nullptr;
    // Shared by both drives, so setting its device id changes the chip for slots 1 and 2 together.
    diskOxaAhciDrvCtrl mCtrl{};
    std::unique_ptr<diskOxaAhciDrive> mDrives[2];
};

TEST_F(SataBist, TheDiskTablesSwitchTheSelfTestSupportOn) { EXPECT_EQ(sataBist, 1); }

TEST_F(SataBist, AhciPatternsGoThroughTheChipsIndexDataPair)
{
    const struct {
        UINT16 deviceId;
        int slot;
        void (*command)(int);
        // The register pair depends on chip and port: 0xB0/0xB4 for 9120 and 9122, 0x178/0x17C for
        // port 0 of a 9170, and 0x80 higher for its port 1.
        UINT32 index, data, pattern, mode;
        const char* line;
    } cases[] = {
        {0x9120, kAhciSlot, sataBistLftp, 0xB0, 0xB4, 0x7E7E7E7E, 0x3A0,
         "Controller for slot #1 is a 9120 (interface = 0)"},
        {0x9122, kAhciSlot, sataBistLbp, 0xB0, 0xB4, 0x0C8B0C6B, 0x3A0,
         "Controller for slot #1 is a 9120 (interface = 0)"},
        {0x9170, kAhciSlot, sataBistMftp, 0x178, 0x17C, 0x78787878, 0x3A0,
         "Controller for slot #1 is a 9170 (interface = 0)"},
        {0x9170, kAhciSlotPort1, sataBistInternLtdp, 0x1F8, 0x1FC, 0, 0x302,
         "Controller for slot #2 is a 9170 (interface = 1)"},
    };
    for (const auto& c : cases) {
        // A new controller gives each case an empty log. The old one goes first because both use
        // the same BAR.
        vx::ahciHbaDestroy(mHba);
        const int noBays[2] = {-1, -1};
        mHba = vx::ahciHbaCreate({"BIST controller", kBar, 2, 0x3, 32, 3, false, noBays});
        ASSERT_NE(mHba, nullptr);
        mCtrl.diskOxaAhciDevId = c.deviceId;
        std::string out = consoleOf([&] { c.command(c.slot); });
        EXPECT_TRUE(has(out, c.line)) << out;
        // Each setting takes two writes, the index and then the data. The pattern goes to indexes
        // 6 and 7, and the mode to index 5 comes last, once both pattern words are in place.
        const std::vector<VendorWrite> expected = {
            {c.index, 0, 0x40}, {c.data, 0x40, 0xD8},   {c.index, 0, 6}, {c.data, 6, c.pattern},
            {c.index, 0, 7},    {c.data, 7, c.pattern}, {c.index, 0, 5}, {c.data, 5, c.mode},
        };
        EXPECT_EQ(vendorLog(), expected) << c.deviceId << " slot " << c.slot;
        EXPECT_TRUE(socLog().empty());
    }
}

TEST_F(SataBist, AnUnknownAhciChipWritesNothing)
{
    // The id matches no supported chip, so the register pair is unknown and the commands must stop
    // before the first write.
    mCtrl.diskOxaAhciDevId = 0x1234;
    std::string out = consoleOf([] { sataBistLftp(kAhciSlot); });
    EXPECT_TRUE(has(out, "Controller (0x00001234) for slot #1 not recognized - not proceeding\n")) << out;
    EXPECT_FALSE(has(out, "writeBistReg")) << out;
    EXPECT_TRUE(vendorLog().empty());
    out = consoleOf([] { sataOOBSettings(kAhciSlot, 0, 1); });
    EXPECT_TRUE(has(out, "not recognized")) << out;
    EXPECT_TRUE(vendorLog().empty());
}

TEST_F(SataBist, ASocSlotTransmitsThroughItsInterfacesPortRegisters)
{
    // A mixed preset shows which bits survive each update.
    socPreset(0, {0x028, 0x308, 0x314}, 0xF000F000);
    std::string out = consoleOf([] { sataBistLftp(kSocSlot); });
    EXPECT_TRUE(has(out, "Controller for slot #0 is the internal Marvell SATA controller (interface = 0)\n")) << out;
    EXPECT_TRUE(has(out, "writeBistReg(0xd00a2334, 0x008003e0)\n")) << out;
    // From 0xF000F000, register 0x028 gains bit 1 and becomes 0xF000F002, while 0x314 already has
    // its top bit set and stays the same. For 0x308 the upper half is written as zero and the
    // lower half gains 0x301, giving 0xF301; the last write drops bit 0 again, giving 0xF300.
    const std::vector<MvSataRegWrite> expected = {
        {0xD00A2028, 0xF000F002}, {0xD00A2314, 0xF000F000 | 0x80000000},
        {0xD00A2338, 0x7E7E7E7E}, {0xD00A233C, 0x7E7E7E7E},
        {0xD00A2334, 0x008003E0}, {0xD00A2308, 0x0000F301},
        {0xD00A2308, 0x0000F300},
    };
    EXPECT_EQ(socLog(), expected);
    EXPECT_TRUE(vendorLog().empty());
}

TEST_F(SataBist, AnInternalLoopbackOnInterfaceOneTouchesTheSecondPortsRegisters)
{
    socPreset(1, {0x028, 0x308, 0x314, 0x348}, 0);
    (void)consoleOf([] { sataBistInternPrbs7(kSocSlotInterface1); });
    // With registers preset to 0, the values are the bare bits. Register 0x348 is written twice:
    // 14 << 9 is 0x1C00, and adding 0x2100 gives 0x3D00. Interface 1 sits at 0xD00A4000, 0x2000
    // above interface 0.
    const std::vector<MvSataRegWrite> expected = {
        {0xD00A4028, 0x2},    {0xD00A4314, 0x80000000}, {0xD00A4348, 14u << 9}, {0xD00A433C, 0x80},
        {0xD00A4348, 0x3D00}, {0xD00A4308, 0x301},      {0xD00A4308, 0x300},
    };
    EXPECT_EQ(socLog(), expected);
}

TEST_F(SataBist, SpreadSpectrumProgramsTheBitsAsAskedAndAlwaysSaysDisabled)
{
    socPreset(0, {0x050, 0x838, 0x840}, 0);
    std::string on = consoleOf([] { sataSSCConfig(kSocSlot, 1, 1); });
    EXPECT_TRUE(has(on, "Gen 1 requested\n") && has(on, "SSC disabled\n")) << on;
    // Starting from 0, switching on sets 0x40 in register 0x050 and 0x200 in 0x838, the register
    // for Gen 1.
    std::vector<MvSataRegWrite> expected = {{0xD00A2050, 0x40}, {0xD00A2838, 0x200}};
    EXPECT_EQ(socLog(), expected);

    // Starting from all ones makes cleared bits visible: 0x40 leaves 0xFFFFFFBF, and 0x200 leaves
    // 0xFFFFFDFF in 0x840, the Gen 2 register.
    socPreset(0, {0x050, 0x840}, 0xFFFFFFFF);
    std::string off = consoleOf([] { sataSSCConfig(kSocSlot, 2, 0); });
    EXPECT_TRUE(has(off, "Gen 2 requested\n") && has(off, "SSC disabled\n")) << off;
    expected = {{0xD00A2050, 0xFFFFFFBF}, {0xD00A2840, 0xFFFFFDFF}};
    EXPECT_EQ(socLog(), expected);

    std::string ahci = consoleOf([] { sataSSCConfig(kAhciSlot, 1, 1); });
    EXPECT_TRUE(has(ahci, "Spread-spectrum control not implemented on 9120/9170 controllers\n")) << ahci;
    EXPECT_TRUE(vendorLog().empty());
}

TEST_F(SataBist, OobSettingsWriteTheIndexFromOffset0x47OnAhciOnly)
{
    mCtrl.diskOxaAhciDevId = 0x9120;
    (void)consoleOf([] { sataOOBSettings(kAhciSlot, 0, 0x1234); });
    // The second argument is 0, which selects index 0x47 itself; the value 0x1234 passes through
    // unchanged.
    const std::vector<VendorWrite> expected = {{0xB0, 0, 0x47}, {0xB4, 0x47, 0x1234}};
    EXPECT_EQ(vendorLog(), expected);

    std::string out = consoleOf([] { sataOOBSettings(kSocSlot, 0, 1); });
    EXPECT_TRUE(has(out, "Controller for slot #0 is the internal Marvell SATA controller (interface = 0) - OOB setting "
                         "not supported\n"))
        << out;
    EXPECT_TRUE(socLog().empty());
}

TEST_F(SataBist, ASlotOutsideTheTablesIsRefused)
{
    // Covers a negative number, the first number after slot 5, and one far outside. The slot must
    // be refused before it indexes a table.
    for (int slot : {-1, 6, 1000}) {
        std::string out = consoleOf([slot] {
            sataBistLftp(slot);
            sataSSCConfig(slot, 1, 1);
            sataOOBSettings(slot, 0, 1);
        });
        EXPECT_TRUE(has(out, "out of range")) << out;
        EXPECT_FALSE(has(out, "writeBistReg")) << out;
    }
    EXPECT_TRUE(vendorLog().empty());
    EXPECT_TRUE(socLog().empty());
}

} // namespace
