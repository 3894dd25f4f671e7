#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "tests/kernel/transport/usb3/target/MiniTcd.h"
#include "tests/support/ChildProcess.h"

using minitcd::MiniFunction;
using minitcd::MiniTcd;

namespace {

usb_endpoint_descr bulkEndpoint(UINT8 address) { return {7, USB_DESCR_ENDPOINT, address, USB_ATTR_BULK, 512, 0}; }

class UsbTgtPipes : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(usbTgtInit(), OK);
        tcd = std::make_unique<MiniTcd>();
        function = std::make_unique<MiniFunction>();
        ASSERT_EQ(usbTgtFuncAdd(function->func()), OK);
        ASSERT_NE(function->func()->targChannel, 0u);
        tcd->clearCalls();
    }
    void TearDown() override
    {
        function.reset();
        tcd.reset();
    }

    usbtgt_pipe* createPipe(UINT8 address)
    {
        usb_endpoint_descr desc = bulkEndpoint(address);
        usbtgt_pipe* pipe = nullptr;
        if (usbTgtCreatePipe(function->func()->targChannel, &desc, 1, 0, 0, &pipe) != OK) {
            return nullptr;
        }
        return pipe;
    }

    std::unique_ptr<MiniTcd> tcd;
    std::unique_ptr<MiniFunction> function;
};

} // namespace

// A fresh process, where no channel is live yet, and a function waiting for
// its TCD: added (a function id) but without a channel of its own.
TEST(UsbTgtChannels, HandlesTakeTheLowestFreeNumberAndOnlyCarryTheSignature)
{
    childtest::Outcome outcome = childtest::inChild([] {
        if (usbTgtInit() != OK) {
            return 10;
        }
        MiniFunction waiting("/noSuchTcd", 0);
        if (usbTgtFuncAdd(waiting.func()) != OK) {
            return 11;
        }
        UINT32 first = usbTgtFuncTargChannelCreate(waiting.func());
        UINT32 second = usbTgtFuncTargChannelCreate(waiting.func());
        if (first != 0x43480001u || second != 0x43480002u ||
            usbTgtTargChannelFind(first)->uChannelSig != waiting.func()->uFuncMagicID) {
            return 12;
        }
        if (usbTgtFuncTargChannelDestroy(first) != OK || usbTgtFuncTargChannelDestroy(first) != ERROR ||
            usbTgtFuncTargChannelCreate(waiting.func()) != 0x43480001u) {
            return 13;
        }
        for (UINT32 notAChannel : {0x00000001u, 0x43470001u, 0x03480001u, 0x00480001u, 0u}) {
            if (usbTgtTargChannelFind(notAChannel) != nullptr ||
                usbTgtTargChannelToFuncDriver(notAChannel) != nullptr) {
                return 14;
            }
        }
        if (usbTgtTargChannelToFuncDriver(second) != waiting.func()) {
            return 15;
        }
        return usbTgtFuncTargChannelDestroy(first) == OK && usbTgtFuncTargChannelDestroy(second) == OK ? 0 : 16;
    });
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(UsbTgtChannels, OnlyAnAddedFunctionWithItsOwnRecordGetsOne)
{
    ASSERT_EQ(usbTgtInit(), OK);
    MiniFunction created("/noSuchTcd", 0); // id still ADD_EN
    EXPECT_EQ(usbTgtFuncTargChannelCreate(nullptr), 0u);
    EXPECT_EQ(usbTgtFuncTargChannelCreate(created.func()), 0u);
    ASSERT_EQ(usbTgtFuncAdd(created.func()), OK);
    created.func()->pFuncSpecific = nullptr;
    EXPECT_EQ(usbTgtFuncTargChannelCreate(created.func()), 0u);
}

TEST_F(UsbTgtPipes, ASecondPipeForAnAddressIsRefusedAndTheFirstStays)
{
    usbtgt_pipe* first = createPipe(0x01);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->uEpDir, 0);
    EXPECT_EQ(first->uEpType, USB_ATTR_BULK);
    EXPECT_EQ(first->pFuncDriver, function->func());
    USBTGT_PIPE_HANDLE handle = first->pipeHandle;

    EXPECT_EQ(createPipe(0x01), nullptr);
    EXPECT_EQ(tcd->calls("create").size(), 1u);
    EXPECT_EQ(usbTgtFindPipeByEpIndex(function->func(), 0x01), first);
    EXPECT_EQ(first->pipeHandle, handle);
    EXPECT_EQ(vx::dllCount(&function->func()->pipeList), 1);

    usbtgt_pipe* in = createPipe(0x81);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->uEpDir, 0x80);
    EXPECT_EQ(usbTgtDeletePipe(in), OK);
    EXPECT_EQ(usbTgtDeletePipe(first), OK);
}

TEST_F(UsbTgtPipes, APipeTheTcdRefusesIsNotKept)
{
    tcd->refuse("create");
    EXPECT_EQ(createPipe(0x02), nullptr);
    EXPECT_TRUE(vx::dllEmpty(&function->func()->pipeList));
    usbtgt_pipe* retry = createPipe(0x02); // nothing stale blocks the address
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(usbTgtDeletePipe(retry), OK);
}

TEST_F(UsbTgtPipes, AfterDetachTheOldChannelReachesNothing)
{
    UINT32 channel = function->func()->targChannel;
    ASSERT_EQ(usbTgtFuncRemove(function->func()), OK);
    usb_endpoint_descr desc = bulkEndpoint(0x01);
    usbtgt_pipe* pipe = nullptr;
    EXPECT_EQ(usbTgtTargChannelToFuncDriver(channel), nullptr);
    EXPECT_EQ(usbTgtCreatePipe(channel, &desc, 1, 0, 0, &pipe), ERROR);
    EXPECT_EQ(pipe, nullptr);
    for (const minitcd::Call& call : tcd->calls("create")) {
        EXPECT_NE(call.value, 0x01) << "the TCD was asked for the pipe";
    }
}

TEST_F(UsbTgtPipes, DeletionTheTcdRefusesKeepsThePipe)
{
    usbtgt_pipe* pipe = createPipe(0x01);
    ASSERT_NE(pipe, nullptr);
    USBTGT_PIPE_HANDLE handle = pipe->pipeHandle;
    tcd->refuse("delete");
    EXPECT_EQ(usbTgtDeletePipe(pipe), ERROR);
    EXPECT_EQ(usbTgtFindPipeByEpIndex(function->func(), 0x01), pipe);
    EXPECT_EQ(usbTgtDeletePipe(pipe), OK);
    auto deletes = tcd->calls("delete");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes.back().handle, handle);
    EXPECT_EQ(__usbTgtFindPipeByEpIndex(function->func(), 0x01, FALSE, __FILE__, __LINE__), nullptr);
}

// Each forwarding call reaches its entry with the pipe's TCD handle and
// answers the TCD's result; without the entry it fails without a call.
TEST_F(UsbTgtPipes, ForwardingCallsPassTheTcdHandleAndItsResult)
{
    usbtgt_pipe* pipe = createPipe(0x81);
    ASSERT_NE(pipe, nullptr);
    usb_erp erp = {};
    UINT16 word = 0;
    usbtgt_tcd_funcs& funcs = tcd->funcs();
    struct Case {
        std::string entry;
        std::function<STATUS()> call;
        std::function<void()> removeEntry;
        bool perPipe;
        int value;
    };
    const std::vector<Case> cases = {
        {"submit", [&] { return usbTgtSubmitErp(pipe, &erp); }, [&] { funcs.pTcdSubmitErp = nullptr; }, true, 0},
        {"cancel", [&] { return usbTgtCancelErp(pipe, &erp); }, [&] { funcs.pTcdCancelErp = nullptr; }, true, 0},
        {"statusSet", [&] { return usbTgtSetPipeStatus(pipe, USBTGT_PIPE_STATUS_STALL); },
         [&] { funcs.pTcdPipeStatusSet = nullptr; }, true, 1},
        {"statusGet", [&] { return usbTgtGetPipeStatus(pipe, &word); }, [&] { funcs.pTcdPipeStatusGet = nullptr; },
         true, 0},
        {"wakeup", [&] { return usbTgtFuncRemoteWakeUp(function->func()); }, [&] { funcs.pTcdWakeup = nullptr; }, false,
         0},
        {"frame", [&] { return usbTgtFuncFrameNumGet(function->func(), &word); },
         [&] { funcs.pTcdGetFrameNum = nullptr; }, false, 0},
        {"connect", [&] { return usbTgtTcdSoftConnect(tcd->tcd(), TRUE); }, [&] { funcs.pTcdSoftConnect = nullptr; },
         false, 1},
    };
    usbtgt_tcd_funcs saved = funcs;
    for (const Case& c : cases) {
        tcd->clearCalls();
        EXPECT_EQ(c.call(), OK) << c.entry;
        auto made = tcd->calls(c.entry);
        ASSERT_EQ(made.size(), 1u) << c.entry;
        if (c.perPipe) {
            EXPECT_EQ(made[0].handle, pipe->pipeHandle) << c.entry;
        }
        EXPECT_EQ(made[0].value, c.value) << c.entry;
        tcd->refuse(c.entry);
        EXPECT_EQ(c.call(), ERROR) << c.entry;
        c.removeEntry();
        tcd->clearCalls();
        EXPECT_EQ(c.call(), ERROR) << c.entry;
        EXPECT_TRUE(tcd->calls(c.entry).empty()) << c.entry;
        funcs = saved;
    }
    EXPECT_EQ(usbTgtSubmitErp(nullptr, &erp), ERROR);
    EXPECT_EQ(usbTgtSubmitErp(pipe, nullptr), ERROR);
    EXPECT_EQ(usbTgtGetPipeStatus(pipe, nullptr), ERROR);
    EXPECT_EQ(usbTgtDeletePipe(pipe), OK);
}

TEST_F(UsbTgtPipes, ConfiguringWithoutAnIoctlSucceedsUnconfiguringFails)
{
    usbtgt_pipe* pipe = createPipe(0x01);
    ASSERT_NE(pipe, nullptr);
    usbtgt_pipe_config_param param = {};
    param.uMaxErpCount = 7;

    ASSERT_EQ(usbTgtConfigPipe(pipe, &param), OK);
    auto ioctls = tcd->calls("ioctl");
    ASSERT_EQ(ioctls.size(), 1u);
    EXPECT_EQ(ioctls[0].value, USBTGT_TCD_IOCTL_PIPE_CONFIG);
    EXPECT_EQ(ioctls[0].context, &param);
    EXPECT_EQ(param.pPrivData, pipe->pipeHandle);
    EXPECT_EQ(param.uMaxErpCount, 7u);
    ASSERT_EQ(usbTgtUnConfigPipe(pipe), OK);
    EXPECT_EQ(tcd->calls("ioctl").back().value, USBTGT_TCD_IOCTL_PIPE_UNCONFIG);

    tcd->funcs().pTcdIoctl = nullptr;
    EXPECT_EQ(usbTgtConfigPipe(pipe, &param), OK);
    EXPECT_EQ(usbTgtUnConfigPipe(pipe), ERROR);
    EXPECT_EQ(usbTgtDeletePipe(pipe), OK);
}

TEST_F(UsbTgtPipes, FunctionsAreFoundByEndpointInTheCurrentConfigurationAndByInterface)
{
    usbtgt_pipe* pipe = createPipe(0x82);
    ASSERT_NE(pipe, nullptr);
    usbtgt_func_driver* func = function->func();
    usbtgt_tcd* record = tcd->tcd();
    func->uCurrentConfig = 1;
    record->uCurrentConfig = 1;
    EXPECT_EQ(usbTgtFindFuncByEpIndex(record, 0x82), func);
    EXPECT_EQ(usbTgtFindFuncByEpIndex(record, 0x02), nullptr);
    record->uCurrentConfig = 0; // a bus reset dropped the configuration
    EXPECT_EQ(usbTgtFindFuncByEpIndex(record, 0x82), nullptr);

    ASSERT_EQ(func->uIfNumMin, 0);
    ASSERT_EQ(func->uIfNumMax, 1);
    EXPECT_EQ(usbTgtFindFuncByInterface(record, 0), func);
    EXPECT_EQ(usbTgtFindFuncByInterface(record, 1), nullptr);
    EXPECT_EQ(usbTgtDeletePipe(pipe), OK);
}

TEST_F(UsbTgtPipes, NotificationsAndTheGenericCompletionReachTheirCallbacks)
{
    size_t before = function->codes().size();
    EXPECT_EQ(usbTgtFuncMngmtCallback(function->func(), TARG_MNGMT_SUSPEND, nullptr), OK);
    ASSERT_EQ(function->codes().size(), before + 1);
    EXPECT_EQ(function->codes().back(), TARG_MNGMT_SUSPEND);
    function->refuseCode(TARG_MNGMT_RESUME);
    EXPECT_EQ(usbTgtFuncMngmtCallback(function->func(), TARG_MNGMT_RESUME, nullptr), ERROR);
    function->refuseCode(-1);
    EXPECT_EQ(usbTgtFuncMngmtCallback(nullptr, TARG_MNGMT_RESUME, nullptr), ERROR);

    static usb_erp* called = nullptr;
    usb_erp erp = {};
    usbTgtErpCallback(&erp); // no user callback: nothing to call
    erp.userCallback = [](usb_erp* done) { called = done; };
    usbTgtErpCallback(&erp);
    EXPECT_EQ(called, &erp);
    usbTgtErpCallback(nullptr);
}
