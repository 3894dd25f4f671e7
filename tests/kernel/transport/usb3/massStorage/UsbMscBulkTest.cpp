// Bulk transfer submission on the function's two pipes, the shared data
// buffer's reservation, and the device lookups kept from the block-device
// form, over the scripted controller.
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/transport/usb3/massStorage/usbMsc.h"
#include "kernel/transport/usb3/massStorage/usbMscBot.h"
#include "kernel/transport/usb3/massStorage/usbMscLog.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/ttyLib.h"
#include "platform/vx/usbDescrLib.h"
#include "platform/vx/xbdLib.h"
#include "tests/kernel/transport/usb3/massStorage/MscTestUnit.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/IoTestSupport.h"

namespace {

using msctest::unit;

constexpr UINT8 kBulkIn = 0x82;
constexpr UINT8 kBulkOut = 0x01;

// Finds the function's one device by controller name and unit; the tests read its state fields
// directly.
usb_tgt_msc_dev* device() { return usbTgtMscDevFind("/usbTgt", 0); }

// The test's own bulk-IN completions, standing in for the transport's.
std::atomic<int> gInCompletions{0};
// Must free the pipe itself, as the submission refuses a new ERP while bulkInErpState is set. The
// state is cleared before the count goes up, so a test that has seen the count knows the pipe is
// free.
void inDone(usb_erp* erp)
{
    static_cast<usb_tgt_msc_dev*>(erp->userPtr)->bulkInErpState = 0;
    gInCompletions.fetch_add(1);
}

void outUnused(usb_erp*) { ADD_FAILURE() << "an OUT submission that was refused completed"; }

// The function's error lines as the console shows them, at level 1 while
// it lives.
class MscErrorLines {
public:
    // Redirects serial channel 0 to the recorder, then raises the log level. The channel is given
    // the address of mFarEnd, which is why that is a member and not a local.
    MscErrorLines() : mSaved(usbTgtMscDebug)
    {
        mFarEnd = mRecorder.farEnd();
        EXPECT_EQ(vx::serialFarEndAttach(0, &mFarEnd), OK);
        usbTgtMscDebug = kUsbLogError;
    }
    // The console terminal is attached again before the members are destroyed, so the channel is
    // not left pointing at a dead recorder.
    ~MscErrorLines()
    {
        usbTgtMscDebug = mSaved;
        vx::serialFarEndAttach(0, vx::consoleTerminal());
    }
    // A copy would put the level and the terminal back a second time, while the other object still
    // records.
    MscErrorLines(const MscErrorLines&) = delete;
    MscErrorLines& operator=(const MscErrorLines&) = delete;

    bool waitFor(const std::string& text) { return mRecorder.waitForText(text); }
    // Everything up to a line of its own, so that what was not printed
    // before it is known not to come.
    std::string upToMarker()
    {
        USBMSC_ERR("test marker");
        EXPECT_TRUE(mRecorder.waitForText("test marker\n"));
        return mRecorder.text();
    }

private:
    iotest::RecordingFarEnd mRecorder;
    vx::SerialFarEnd mFarEnd{};
    UINT32 mSaved;
};

TEST(UsbMscBulkSubmission, ASecondInSubmissionIsRefusedAndTheFirstGoesOutUntouched)
{
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();
    // The counter runs on across the tests of this program, so completions are judged against its
    // value at the start.
    int completions = gInCompletions.load();
    UINT8 first[16];
    UINT8 second[16];
    memset(first, 0xA5, sizeof first);
    memset(second, 0x5A, sizeof second);
    MscErrorLines lines;

    ASSERT_EQ(usbTgtMscBulkErpInit(dev, first, sizeof first, kUsbMscPidIn, inDone), OK);
    EXPECT_EQ(usbTgtMscBulkErpInit(dev, second, sizeof second, kUsbMscPidIn, inDone), ERROR);

    EXPECT_TRUE(lines.waitFor("usbTgtMscBulkErpInit - bulkInErpState is busy\n"));

    // One ERP pending shows the refused submission was not queued behind the first. The differing
    // fill bytes then show that it did not redirect the first one's buffer either.
    EXPECT_EQ(tcd.pendingErps(kBulkIn), 1u);
    UINT8 got[64] = {};
    host::UsbTransfer in = tcd.bulkIn(kBulkIn, got, sizeof got);
    ASSERT_EQ(in.result, host::UsbResult::Ok);
    ASSERT_EQ(in.actual, sizeof first);
    EXPECT_EQ(memcmp(got, first, sizeof first), 0);
    // The completion is waited for, not assumed to have run by the time the host's read returns.
    EXPECT_TRUE(testwait::eventually([&] { return gInCompletions.load() == completions + 1; }));
}

// unit() leaves the CBW's ERP queued on the OUT pipe. The device has a single OUT ERP record, so
// the busy check must come before any field is written: the callback and buffer are compared to
// show that, and a real command then uses them.
TEST(UsbMscBulkSubmission, AnOutSubmissionWhileTheCbwIsArmedLeavesTheCbwArmed)
{
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();
    UINT8 buffer[31];
    MscErrorLines lines;

    EXPECT_EQ(usbTgtMscBulkErpInit(dev, buffer, sizeof buffer, kUsbMscPidOut, outUnused), ERROR);

    EXPECT_TRUE(lines.waitFor("usbTgtMscBulkErpInit - bulkOutErpState is busy\n"));

    EXPECT_EQ(tcd.pendingErps(kBulkOut), 1u);
    EXPECT_EQ(dev->bulkOutErp.targCallback, usbTgtMscBulkOutErpCallbackCBW);
    EXPECT_EQ(dev->bulkOutErp.bfrList[0].pBfr, dev->pCBW);
    EXPECT_TRUE(unit().bot().testUnitReady(0).good());
}

TEST(UsbMscBulkSubmission, APidOfNeitherPipeIsRefused)
{
    usb3test::ScriptedTcd& tcd = unit().controller();
    UINT8 buffer[8] = {};
    MscErrorLines lines;

    EXPECT_EQ(usbTgtMscBulkErpInit(device(), buffer, sizeof buffer, USB_PID_SETUP, inDone), ERROR);

    // The marker is printed after the refused call, so once it has appeared a line from that call
    // would already be in the text.
    EXPECT_EQ(lines.upToMarker().find("usbTgtMscBulkErpInit"), std::string::npos) << "refused without a line";

    EXPECT_EQ(device()->bulkInErpState, 0);
    EXPECT_EQ(tcd.pendingErps(kBulkIn), 0u);
    EXPECT_EQ(tcd.pendingErps(kBulkOut), 1u);
}

TEST(UsbMscBulkSubmission, AFailedSubmissionLeavesThePipeFreeForTheNext)
{
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();
    host::UsbSetup unconfigure{USB_RT_STANDARD | USB_RT_DEVICE, USB_REQ_SET_CONFIGURATION, 0, 0, 0};
    // Configuration 0 takes the bulk pipes away, which makes the next submission fail after the
    // pipe state was found free.
    ASSERT_EQ(tcd.control(unconfigure, nullptr).result, host::UsbResult::Ok);
    UINT8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    EXPECT_EQ(usbTgtMscBulkErpInit(dev, data, sizeof data, kUsbMscPidIn, inDone), ERROR); // no pipe to submit on
    // Had the state stayed busy after the failure, later IN submissions would be refused with no
    // ERP left to complete and clear it.
    EXPECT_EQ(dev->bulkInErpState, 0);

    // Resets and configures the device again, so the pipes are back for the submission that has to
    // succeed.
    usb3test::ScriptedTcd& configured = unit().controller();
    ASSERT_EQ(usbTgtMscBulkErpInit(dev, data, sizeof data, kUsbMscPidIn, inDone), OK);
    UINT8 got[8] = {};
    EXPECT_EQ(configured.bulkIn(kBulkIn, got, sizeof got).actual, sizeof got);
    EXPECT_EQ(memcmp(got, data, sizeof data), 0);
}

// --- Scatter-gather lists ---

struct SglCase {
    const char* name;
    UINT16 pid;
    // Times 8 bytes gives the transfer's size; also the count written to numElem, even where it
    // exceeds the entries filled in.
    UINT32 elements;
    const char* refusal; // null: accepted
};

class UsbMscBulkSgl : public testing::TestWithParam<SglCase> {};

// Elements of 8 bytes taken from the source in reverse order, so that the
// bytes on the wire show each entry in its place.
TEST_P(UsbMscBulkSgl, IsSentInListOrderOrRefusedAboveTheLimit)
{
    const SglCase& c = GetParam();
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();
    constexpr UINT32 kPiece = 8;
    static qvSgList list;
    std::vector<UINT8> source(c.elements * kPiece);
    for (size_t i = 0; i < source.size(); ++i) {
        // i * 7 alone repeats after 256 bytes; adding i / 251 makes bytes that far apart differ.
        // Byte 0 is 0 and byte 256 is 1, so a piece taken from the wrong place does not match by
        // chance of the period.
        source[i] = static_cast<UINT8>(i * 7 + i / 251);
    }
    list.numElem = c.elements;
    // Stops at the list's limit: with 521 elements, 520 entries are written while numElem still
    // says 521.
    for (UINT32 e = 0; e < c.elements && e < kUsbMscInSglMax; ++e) {
        // With 520 elements, entry 0 points at offset 4152 and entry 519 at offset 0.
        list.sgElem[e] = {kPiece, source.data() + (c.elements - 1 - e) * kPiece};
    }
    int completions = gInCompletions.load();
    testconsole::StdoutCapture out;

    STATUS status = usbTgtMscBulkErpInitSgl(dev, &list, c.elements * kPiece, c.pid, inDone);

    // A refused list must leave both pipes as they were: nothing queued on IN, and on OUT the one
    // ERP armed for the CBW.
    if (c.refusal != nullptr) {
        EXPECT_EQ(status, ERROR);
        EXPECT_NE(out.text().find(c.refusal), std::string::npos) << out.text();
        EXPECT_EQ(tcd.pendingErps(kBulkIn), 0u);
        EXPECT_EQ(tcd.pendingErps(kBulkOut), 1u);
        return;
    }
    ASSERT_EQ(status, OK);
    // Room for one more packet than the list holds, so that surplus bytes would show in the actual
    // count. 520 pieces make 4160 bytes, eight full packets and a short one of 64 that ends the
    // transfer.
    std::vector<UINT8> got(source.size() + 512);
    host::UsbTransfer in = tcd.bulkIn(kBulkIn, got.data(), static_cast<UINT32>(got.size()));
    ASSERT_EQ(in.actual, source.size());
    for (UINT32 e = 0; e < c.elements; ++e) {
        ASSERT_EQ(memcmp(got.data() + e * kPiece, source.data() + (c.elements - 1 - e) * kPiece, kPiece), 0) << e;
    }
    EXPECT_TRUE(testwait::eventually([&] { return gInCompletions.load() == completions + 1; }));
    // The buffer still holds a CBW received earlier, since unit() sends a TEST UNIT READY when it
    // is first built. A longest-list submission writing past its entries would damage that
    // signature.
    EXPECT_EQ(memcmp(dev->pCBW, "USBC", 4), 0) << "the list ran over the records after the ERP";
}

// The IN limit is tried at 520 and one above it, while OUT already refuses two elements. The
// refusal texts include the direction and the count.
const SglCase kSglCases[] = {
    {"InOne", kUsbMscPidIn, 1, nullptr},
    {"InAtTheLimit", kUsbMscPidIn, 520, nullptr},
    {"InAboveTheLimit", kUsbMscPidIn, 521, "usbTgtMscBulkErpInitSgl: FATAL: IN sgl->numElem=521"},
    {"OutOfTwo", kUsbMscPidOut, 2, "usbTgtMscBulkErpInitSgl: FATAL: OUT sgl->numElem=2"},
};

INSTANTIATE_TEST_SUITE_P(Lists, UsbMscBulkSgl, testing::ValuesIn(kSglCases),
                         [](const testing::TestParamInfo<SglCase>& info) { return info.param.name; });

// --- The data buffer ---

TEST(UsbMscDataBuffer, IsReservedOnceAndItsLastHolderReportedOnMisuse)
{
    (void)unit();
    usb_tgt_msc_dev* dev = device();
    ASSERT_EQ(dev->uBufState, kUsbMscBufFree);

    // The reservation records the line of its call, and the next statement derives that line as
    // __LINE__ - 1. The two must stay on adjacent lines, with nothing put between them.
    UINT8* first = usbTgtMscEmptyBufGet(dev);
    int reservedAt = __LINE__ - 1;
    EXPECT_EQ(first, dev->pBuf);
    EXPECT_EQ(usbTgtMscEmptyBufGet(dev), nullptr);
    EXPECT_EQ(dev->uBufState, kUsbMscBufReserved);
    EXPECT_EQ(dev->uBufLine, reservedAt) << "a refused reservation is not recorded";

    usbTgtMscEmptyBufRelease(dev);
    EXPECT_EQ(dev->uBufState, kUsbMscBufFree);
    testconsole::StdoutCapture out;
    // A second release, which must be reported with this call's file and line and leave the state
    // free. The statement after it again relies on directly following the call.
    usbTgtMscEmptyBufRelease(dev);
    int releasedAgainAt = __LINE__ - 1;

    EXPECT_EQ(dev->uBufState, kUsbMscBufFree);
    std::string text = out.text();
    EXPECT_NE(text.find("usbTgtMscEmptyBufRelease: FATAL: tried to release empty buffer ("), std::string::npos) << text;
    EXPECT_NE(text.find("UsbMscBulkTest.cpp:" + std::to_string(releasedAgainAt) + "; prev "), std::string::npos)
        << text;
    // The misuse must not have cost the buffer: it can still be reserved, and is given back for
    // later tests.
    EXPECT_NE(usbTgtMscEmptyBufGet(dev), nullptr);
    usbTgtMscEmptyBufRelease(dev);
}

// --- Lookups of the block-device form ---

TEST(UsbMscLookups, TheDeviceIsFoundByItsControllersNameAndUnit)
{
    (void)unit();
    EXPECT_NE(usbTgtMscDevFind("/usbTgt", 0), nullptr);
    EXPECT_EQ(usbTgtMscDevFind("/usbTgt", 1), nullptr);
    // A mere prefix of the controller's name must not match, and a null name finds nothing.
    EXPECT_EQ(usbTgtMscDevFind("/usbTg", 0), nullptr);
    EXPECT_EQ(usbTgtMscDevFind(nullptr, 0), nullptr);
}

struct PartitionCase {
    const char* name;
    BOOL partition;
};

class UsbMscPartitionName : public testing::TestWithParam<PartitionCase> {};

TEST_P(UsbMscPartitionName, IsAPartitionOnlyWithANumberFromOneTo24)
{
    EXPECT_EQ(usbTgtMscIsPartition(GetParam().name), GetParam().partition) << GetParam().name;
}

// Covers both ends of the range and the values next to them, a missing number, a missing colon,
// trailing letters, a sign, and a number too large for 32 bits.
const PartitionCase kPartitionCases[] = {
    {"/ata0:1", TRUE},   {"/ata0:24", TRUE},  {"/ata0:25", FALSE},
    {"/ata0:0", FALSE},  {"/ata0:", FALSE},   {"/ata0", FALSE},
    {"/ata0:1a", FALSE}, {"/ata0:-1", FALSE}, {"/ata0:999999999999", FALSE},
};

INSTANTIATE_TEST_SUITE_P(Names, UsbMscPartitionName, testing::ValuesIn(kPartitionCases));

TEST(UsbMscLookups, ABlockDeviceIsFoundByItsNameAPartitionCutToItsDevice)
{
    // The part before the colon is exactly nine characters, which the cut name in the second
    // lookup has to reproduce. The other device has a short name that is found as it stands.
    device_t whole = vx::xbdDevAdd("/usbMscTs:0");
    device_t part = vx::xbdDevAdd("/msc:3");
    ASSERT_NE(whole, NULLDEV);
    ASSERT_NE(part, NULLDEV);

    EXPECT_EQ(usbTgtMscXBDPartHandleGet("/msc:3"), part);
    // Cut to nine characters the name loses its ':', and ":0" names the device.
    EXPECT_EQ(usbTgtMscXBDPartHandleGet("/usbMscTst:2"), whole);
    EXPECT_EQ(usbTgtMscXBDPartHandleGet("/nosuchdev"), NULLDEV);
    // The devices were added to a list that outlives this test, so they are taken out again.
    EXPECT_EQ(vx::xbdDevRemove(whole), OK);
    EXPECT_EQ(vx::xbdDevRemove(part), OK);
}

TEST(UsbMscLookups, ABlockRequestsCompletionGivesItsSemaphore)
{
    // Created empty, so the take without waiting at the end can succeed only if the completion
    // gave the semaphore before returning. The request carries it in bio_caller1.
    SEM_ID done = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    ASSERT_NE(done, nullptr);
    bio request{};
    request.bio_caller1 = done;

    usbTgtMscDevBioDone(&request);

    EXPECT_EQ(vx::semTake(done, NO_WAIT), OK);
    vx::semDelete(done);
}

} // namespace
