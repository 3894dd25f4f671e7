/*
 * Takes an invented PCI bus through its boot phases and checks configuration space, driver
 * matching, register access and interrupts. The fixture swaps the board's host bridge for one
 * whose scan adds three functions, puts plain storage behind one memory BAR, and restores the
 * bridge at the end. The test driver's phase routines append to a global log, which the tests
 * compare with the expected order. Several tests differ mainly in whether the driver registers
 * before or after the boot calls.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/board/regBus.h"
#include "platform/vx/intLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/vxBus.h"
#include "tests/support/Eventually.h"

namespace {

using vx::PciBarKind;
using vx::PciFunctionDesc;
using vx::PciLocation;

// A register window no board model owns, and SoC lines no model raises.
constexpr UINT32 kWindowBase = 0x41000000;
// A power of two, as a BAR requires: the sizing test expects the mask ~(0x100 - 1), which is
// 0xFFFFFF00.
constexpr UINT32 kWindowSize = 0x100;
constexpr int kLineA = 210;
constexpr int kLineB = 211;
constexpr int kMemBar = 2;

// The window's registers: plain storage, with the last write remembered.
struct Window {
    UINT32 regs[kWindowSize / 4] = {};
    // Counts the writes that arrive, so a test can show that a blocked one never reached the
    // window.
    std::atomic<int> writes{0};

    static UINT32 read(void* self, UINT32 offset, unsigned) { return static_cast<Window*>(self)->regs[offset / 4]; }
    static void write(void* self, UINT32 offset, UINT32 value, unsigned)
    {
        auto* w = static_cast<Window*>(self);
        w->regs[offset / 4] = value;
        ++w->writes;
    }
};

Window gWindow;

PciFunctionDesc function(PciLocation at, UINT16 vendor, UINT16 device, UINT8 revision, int line)
{
    PciFunctionDesc d{};
    d.location = at;
    d.vendorId = vendor;
    d.deviceId = device;
    d.revisionId = revision;
    // Shares a configuration word with the revision, which takes the low byte: revision 0x1F reads
    // back as 0x0106011F.
    d.classCode = 0x010601;
    d.bars[0] = {PciBarKind::Io, 0x100, 8};
    d.bars[1] = {PciBarKind::Io, 0x110, 16};
    d.intVector = line;
    return d;
}

// Two controllers the test driver takes (one with the test window behind
// its memory BAR) and a function of another vendor, added out of order.
void scanTestBus()
{
    PciFunctionDesc a = function({1, 0, 0}, 0x1B4B, 0x9120, 0x1F, kLineA);
    a.bars[kMemBar] = {PciBarKind::Memory, kWindowBase, kWindowSize};
    PciFunctionDesc b = function({2, 0, 0}, 0x1B4B, 0x9170, 0x12, kLineB);
    // Placed 0x1000 above the test window, so accesses to this controller cannot land in gWindow.
    // The base is a multiple of the size, as pciFunctionAdd demands.
    b.bars[kMemBar] = {PciBarKind::Memory, kWindowBase + 0x1000, 0x1000};
    // Has the same device id as the first controller, so a driver match that ignored the vendor
    // would wrongly take it.
    PciFunctionDesc other = function({0, 3, 0}, 0x8086, 0x9120, 0x01, kLineB);
    for (const PciFunctionDesc& d : {b, other, a}) {
        ASSERT_EQ(vx::pciFunctionAdd(d), OK);
    }
}

// What the test driver's phases saw, in order.
std::vector<std::string> gLog;

// Writes entries such as "1:9120:0": the phase, the device id in hex and the unit number. The id
// comes from configuration space, so each phase also proves that such reads work by then.
void logPhase(const char* phase, vx::VXB_DEVICE_ID pDev)
{
    UINT16 device = 0;
    EXPECT_EQ(vx::vxbPciDevCfgRead(pDev, vx::PCI_CFG_DEVICE_ID, 2, &device), OK);
    char line[32];
    snprintf(line, sizeof(line), "%s:%04x:%d", phase, device, pDev->unitNumber);
    gLog.push_back(line);
}

void init1(vx::VXB_DEVICE_ID pDev)
{
    // The unit is claimed in the first phase, and the later phases log the same number.
    EXPECT_EQ(vx::vxbNextUnitGet(pDev), OK);
    logPhase("1", pDev);
}
void init2(vx::VXB_DEVICE_ID pDev) { logPhase("2", pDev); }
void connect(vx::VXB_DEVICE_ID pDev) { logPhase("C", pDev); }

vx::drvBusFuncs gFuncs{init1, init2, connect};
// Each entry is the device id followed by the vendor id. 0x9122 is on no function of the test bus,
// so an entry without a match must do no harm. The count in registration() has to equal the number
// of entries here.
vx::vxbPciID gIds[] = {{0x9122, 0x1B4B}, {0x9120, 0x1B4B}, {0x9170, 0x1B4B}};

// Returns a new structure each time, so a test can change its bus, probe or methods without
// affecting the others; gFuncs and gIds are shared by all of them.
vx::vxbPciRegister registration()
{
    return {{nullptr, vx::VXB_DEVID_DEVICE, vx::VXB_BUSID_PCI, vx::VXB_VER_4_0_0, "TestSata", &gFuncs, nullptr, nullptr,
             nullptr},
            3,
            gIds};
}

class VxBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        vx::detail::vxbReset();
        vx::PciHostBridge board = vx::detail::pciHostBridgeSet({scanTestBus, vx::read32, vx::write32});
        // Setting a bridge returns the previous one, which TearDown puts back. This has to come
        // before vxbInit, which runs the scan.
        boardBridge = board;
        ASSERT_EQ(vx::regBusAttach({"vxbTestWindow", kWindowBase, kWindowSize, &gWindow, Window::read, Window::write}),
                  OK);
        gLog.clear();
        driver = registration();
    }
    void TearDown() override
    {
        (void)vx::regBusDetach(kWindowBase);
        vx::detail::vxbReset();
        vx::detail::pciHostBridgeSet(boardBridge);
    }

    // The order matters: vxbInit scans and runs init1, vxbDevInit runs init2, and vxbDevConnect
    // runs connect.
    static void boot()
    {
        vx::vxbInit();
        vx::vxbDevInit();
        vx::vxbDevConnect();
    }

    // Registers after the boot, so all three phases run inside vxbDevRegister. Unit 0 is the
    // controller on bus 1, the lower of the two matching locations. Returns null if no driver took
    // it, which callers must check.
    vx::VXB_DEVICE_ID controllerA()
    {
        boot();
        EXPECT_EQ(vx::vxbDevRegister(&driver.b), OK);
        return vx::vxbInstByNameFind("TestSata", 0);
    }

    vx::PciHostBridge boardBridge{};
    vx::vxbPciRegister driver{};
};

UINT32 cfg(PciLocation at, UINT32 offset, UINT32 width)
{
    UINT32 value = 0;
    EXPECT_EQ(vx::pciConfigRead(at, offset, width, &value), OK);
    return value;
}

TEST_F(VxBus, ScanListsTheFunctionsInLocationOrderWithTheirIdentity)
{
    vx::vxbInit();
    PciLocation list[8];
    // Ordered by bus before device: {0,3,0} comes ahead of {1,0,0} although its device number is
    // higher.
    ASSERT_EQ(vx::pciFunctionList(list, 8), 3);
    struct Expected {
        PciLocation at;
        UINT32 vendor, device, revision;
    } expected[] = {
        {{0, 3, 0}, 0x8086, 0x9120, 0x01}, {{1, 0, 0}, 0x1B4B, 0x9120, 0x1F}, {{2, 0, 0}, 0x1B4B, 0x9170, 0x12}};
    for (int i = 0; i < 3; ++i) {
        const Expected& e = expected[i];
        EXPECT_EQ(list[i].bus, e.at.bus);
        EXPECT_EQ(list[i].device, e.at.device);
        EXPECT_EQ(cfg(e.at, vx::PCI_CFG_VENDOR_ID, 2), e.vendor);
        EXPECT_EQ(cfg(e.at, vx::PCI_CFG_DEVICE_ID, 2), e.device);
        EXPECT_EQ(cfg(e.at, vx::PCI_CFG_REVISION, 1), e.revision);
        // A 4-byte read returns the device id in the upper half: 0x9120 and 0x1B4B give
        // 0x91201B4B.
        EXPECT_EQ(cfg(e.at, vx::PCI_CFG_VENDOR_ID, 4), e.vendor | e.device << 16);
        EXPECT_EQ(cfg(e.at, vx::PCI_CFG_REVISION, 4), 0x01060100u | e.revision);
    }
    UINT32 value = 0;
    // No function lives at this location, so the read fails and still fills the value with all
    // ones.
    EXPECT_EQ(vx::pciConfigRead({5, 0, 0}, 0, 4, &value), ERROR);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(vx::pciFunctionAdd(function({1, 0, 0}, 1, 2, 3, kLineA)), ERROR);
    PciFunctionDesc misaligned = function({3, 0, 0}, 1, 2, 3, kLineA);
    // The base is 0x80 into a 0x100 block, and a BAR must start at a multiple of its size.
    misaligned.bars[kMemBar] = {PciBarKind::Memory, kWindowBase + 0x80, kWindowSize};
    EXPECT_EQ(vx::pciFunctionAdd(misaligned), ERROR);
}

TEST_F(VxBus, ConfigWritesReachOnlyTheWritableBits)
{
    vx::vxbInit();
    const PciLocation at{1, 0, 0};
    // The rows run in order on one function. Writing all ones to a BAR returns its size mask,
    // 0xFFFFFF00 for the memory window and 0xFFFFFFF1 for 16 bytes of I/O, where the low bit marks
    // I/O space. That overwrites the address, so a later row writes kWindowBase back.
    struct Case {
        UINT32 offset, width, written, readBack;
    } cases[] = {
        {vx::PCI_CFG_COMMAND, 2, 0xFFFF, 0x0007},   // memory, I/O, bus master
        {vx::PCI_CFG_VENDOR_ID, 2, 0x1234, 0x1B4B}, // identity is read-only
        {vx::PCI_CFG_REVISION, 1, 0x55, 0x1F},
        {vx::PCI_CFG_BASE_ADDRESS_0 + 4 * kMemBar, 4, 0xFFFFFFFF, ~(kWindowSize - 1)}, // memory BAR sizing
        {vx::PCI_CFG_BASE_ADDRESS_0 + 4, 4, 0xFFFFFFFF, 0xFFFFFFF1},                   // I/O BAR of 16 bytes
        {vx::PCI_CFG_BASE_ADDRESS_0 + 4 * kMemBar, 4, kWindowBase, kWindowBase},
        {vx::PCI_CFG_DEV_INT_LINE, 1, 0x33, 0x33},
        {vx::PCI_CFG_DEV_INT_PIN, 1, 0x04, 0x01},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vx::pciConfigWrite(at, c.offset, c.width, c.written), OK);
        EXPECT_EQ(cfg(at, c.offset, c.width), c.readBack) << "offset " << c.offset;
    }
    // Status error bits clear where a one is written: a write-back of what
    // was read clears them all.
    ASSERT_EQ(vx::detail::pciStatusErrorSet(at, 0x8100), OK);
    // Starting from 0x8100, writing 0x8000 clears only that bit and leaves 0x0100; writing 0x0100
    // back then clears the rest.
    EXPECT_EQ(vx::pciConfigWrite(at, vx::PCI_CFG_STATUS, 2, 0x8000), OK);
    EXPECT_EQ(cfg(at, vx::PCI_CFG_STATUS, 2), 0x0100u);
    EXPECT_EQ(vx::pciConfigWrite(at, vx::PCI_CFG_STATUS, 2, cfg(at, vx::PCI_CFG_STATUS, 2)), OK);
    EXPECT_EQ(cfg(at, vx::PCI_CFG_STATUS, 2), 0u);
    EXPECT_EQ(vx::pciConfigWrite(at, 0x05, 2, 0), ERROR); // misaligned
    EXPECT_EQ(vx::pciConfigWrite(at, 0xFE, 4, 0), ERROR); // beyond the header
    EXPECT_EQ(vx::pciConfigWrite(at, 0x04, 3, 0), ERROR);
}

TEST_F(VxBus, LateDriverRunsEveryPhaseInOrderOncePerMatchedDevice)
{
    boot();
    EXPECT_TRUE(gLog.empty());
    ASSERT_EQ(vx::vxbDevRegister(&driver.b), OK);
    // Every device finishes one phase before any device starts the next.
    std::vector<std::string> expected{"1:9120:0", "1:9170:1", "2:9120:0", "2:9170:1", "C:9120:0", "C:9170:1"};
    EXPECT_EQ(gLog, expected);
    EXPECT_EQ(vx::vxbDevRegister(&driver.b), ERROR);
    // Connecting again must not repeat a phase for devices that have already been through it.
    vx::vxbDevConnect();
    EXPECT_EQ(gLog, expected);
    vx::VXB_DEVICE_ID second = vx::vxbInstByNameFind("TestSata", 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pciLocation.bus, 2);
    EXPECT_EQ(vx::vxbInstByNameFind("TestSata", 2), nullptr);
}

// The devices a driver leaves get its unlink method and go back to the
// bus, for the next registration to take with fresh units.
TEST_F(VxBus, UnregisteringUnlinksTheDriversDevicesForALaterDriver)
{
    // Static so that the lambda can reach it without a capture, which it needs to convert to the
    // plain function pointer in the method table. It keeps its contents between runs, hence the
    // clear.
    static std::vector<int> unlinked;
    unlinked.clear();
    vx::vxbDeviceMethod methods[] = {
        {vx::VXB_METHOD_DRIVER_UNLINK,
         [](vx::VXB_DEVICE_ID pDev) -> STATUS {
             unlinked.push_back(pDev->unitNumber);
             return OK;
         }},
        {0, nullptr},
    };
    driver.b.pMethods = methods;
    ASSERT_NE(controllerA(), nullptr);
    EXPECT_EQ(vx::vxbDriverUnregister(&driver.b), OK);
    EXPECT_EQ(unlinked, (std::vector<int>{0, 1}));
    EXPECT_EQ(vx::vxbInstByNameFind("TestSata", 0), nullptr);
    EXPECT_EQ(vx::vxbDriverUnregister(&driver.b), ERROR) << "no longer registered";

    vx::vxbPciRegister later = registration();
    gLog.clear();
    ASSERT_EQ(vx::vxbDevRegister(&later.b), OK);
    EXPECT_EQ(gLog.front(), "1:9120:0") << "the device is taken again from its first phase";
    EXPECT_NE(vx::vxbInstByNameFind("TestSata", 1), nullptr);
}

TEST_F(VxBus, EarlyDriverRunsEachPhaseAsTheBootReachesIt)
{
    ASSERT_EQ(vx::vxbDevRegister(&driver.b), OK);
    // Registering before the scan is accepted, but with no devices yet there is nothing to run.
    EXPECT_TRUE(gLog.empty());
    vx::vxbInit();
    EXPECT_EQ(gLog, (std::vector<std::string>{"1:9120:0", "1:9170:1"}));
    vx::vxbDevInit();
    vx::vxbDevConnect();
    // Two matched devices times three phases.
    EXPECT_EQ(gLog.size(), 6u);
    EXPECT_EQ(gLog.back(), "C:9170:1");
}

TEST_F(VxBus, DriverOfAnotherBusOrRefusingProbeTakesNothing)
{
    vx::vxbPciRegister otherBus = registration();
    otherBus.b.busID = vx::VXB_BUSID_PCI + 1;
    EXPECT_EQ(vx::vxbDevRegister(&otherBus.b), ERROR);
    vx::vxbPciRegister refusing = registration();
    // The ids match but the probe declines. Registration still succeeds and the devices stay free,
    // as the next driver shows by taking both.
    refusing.b.devProbe = [](vx::VXB_DEVICE_ID) -> BOOL { return FALSE; };
    boot();
    ASSERT_EQ(vx::vxbDevRegister(&refusing.b), OK);
    EXPECT_TRUE(gLog.empty());
    ASSERT_EQ(vx::vxbDevRegister(&driver.b), OK);
    EXPECT_EQ(gLog.size(), 6u);
}

TEST_F(VxBus, MappedMemoryBarReachesTheRegisterWindowOnceMemoryIsEnabled)
{
    vx::VXB_DEVICE_ID pDev = controllerA();
    ASSERT_NE(pDev, nullptr);
    EXPECT_EQ(pDev->regBaseFlags[0], vx::VXB_REG_IO);
    ASSERT_EQ(pDev->regBaseFlags[kMemBar], vx::VXB_REG_MEM);
    void* handle = nullptr;
    // BAR 0 is I/O space, and only the memory BAR can be mapped here.
    EXPECT_EQ(vx::vxbRegMap(pDev, 0, &handle), ERROR);
    ASSERT_EQ(vx::vxbRegMap(pDev, kMemBar, &handle), OK);
    auto* reg = reinterpret_cast<UINT32*>(static_cast<char*>(pDev->pRegBase[kMemBar]) + 0x10);

    // Stored directly, without going through the bus, so the write count does not move. Index 4 is
    // the register at byte offset 0x10.
    gWindow.regs[4] = 0x12345678;
    int writes = gWindow.writes;
    // Memory decoding is still off in the command register: reads give all ones and writes are
    // dropped before they reach the window.
    EXPECT_EQ(vx::vxbRead32(handle, reg), 0xFFFFFFFFu);
    vx::vxbWrite32(handle, reg, 1);
    EXPECT_EQ(gWindow.writes, writes);

    ASSERT_EQ(vx::vxbPciDevCfgWrite(pDev, vx::PCI_CFG_COMMAND, 2, vx::PCI_CMD_MEM_ENABLE | vx::PCI_CMD_MASTER_ENABLE),
              OK);
    EXPECT_EQ(vx::vxbRead32(handle, reg), 0x12345678u);
    vx::vxbWrite32(handle, reg, 0xCAFEF00D);
    EXPECT_EQ(gWindow.regs[4], 0xCAFEF00Du);
    EXPECT_EQ(gWindow.writes, writes + 1);
}

struct IsrSeen {
    std::atomic<int> calls{0};
    std::atomic<void*> arg{nullptr};
    std::atomic<BOOL> inInterrupt{FALSE};
    std::atomic<int> cpu{-1};
};
IsrSeen gIsr;

void isr(void* arg)
{
    gIsr.arg = arg;
    gIsr.inInterrupt = vx::intContext();
    gIsr.cpu = static_cast<int>(vx::vxCpuIndexGet());
    // Raised last, so a test that sees the call counted can read the other fields.
    ++gIsr.calls;
}

TEST_F(VxBus, ConnectedInterruptReroutedToCpu0IsDeliveredOnceEnabled)
{
    vx::VXB_DEVICE_ID pDev = controllerA();
    ASSERT_NE(pDev, nullptr);
    auto routine = reinterpret_cast<VOIDFUNCPTR>(isr);
    int arg = 0;
    gIsr.calls = 0;
    ASSERT_EQ(vx::vxbIntConnect(pDev, 0, routine, &arg), OK);
    EXPECT_EQ(vx::vxbIntConnect(pDev, 1, routine, &arg), ERROR);
    // The last argument is a set of CPUs, one bit each: 0x2 is CPU 1 and is refused, 0x1 is CPU 0.
    EXPECT_EQ(vx::vxbIntReroute(pDev, 0, 0x2), ERROR);
    ASSERT_EQ(vx::vxbIntReroute(pDev, 0, 0x1), OK);

    // Raised while the interrupt is connected but not yet enabled. It has to stay pending and
    // arrive exactly once after the enable.
    vx::intRaise(kLineA);
    ASSERT_EQ(vx::vxbIntEnable(pDev, 0, routine, &arg), OK);
    EXPECT_TRUE(testwait::eventually([] { return gIsr.calls == 1; }));
    EXPECT_EQ(gIsr.arg, &arg);
    EXPECT_TRUE(gIsr.inInterrupt);
    EXPECT_EQ(gIsr.cpu, 0);

    EXPECT_EQ(vx::vxbIntDisable(pDev, 0, routine, &arg), OK);
    // The routine was given the address of a local variable, so it is disconnected before that
    // variable goes away.
    EXPECT_EQ(vx::vxbIntDisconnect(pDev, 0, routine, &arg), OK);
}

} // namespace
