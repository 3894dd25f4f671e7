// What the request-side tests share: the driver on the model with data
// pipes of its own on endpoints 3 (IN) and 4 (OUT), ERPs of up to three
// buffers that count their callbacks, and the host's end of the cable.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdRequest.h"
#include "platform/board/usb3382Regs.h"
#include "platform/board/usbCable.h"
#include "tests/support/Eventually.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace plxtest {

constexpr UINT8 kInEp = 0x83;
constexpr UINT8 kOutEp = 0x04;
constexpr UINT16 kMaxPacket = 1024;
// Generous: the model's thread and the interrupt task on a loaded host.
constexpr int kHostWaitMs = 20000;

// An ERP with room for three buffers of its own, each on a cache line
// (the receive side takes no other), counting its callbacks.
struct CountedErp {
    static constexpr size_t kLine = 64;

    usb_erp erp{};
    usb_erp_bfr_list more[2]{};
    std::atomic<int> calls{0};
    std::atomic<INT32> lastResult{0};
    // Run inside the callback, after the count.
    void (*inCallback)(CountedErp* self) = nullptr;
    void* context = nullptr;
    std::vector<std::unique_ptr<UINT8, decltype(&free)>> storage;

    usb_erp_bfr_list& buffer(UINT16 i) { return (&erp.bfrList[0])[i]; }
    std::vector<UINT8> bytes(UINT16 i) { return {buffer(i).pBfr, buffer(i).pBfr + buffer(i).bfrLen}; }

    // Buffers holding copies of `parts`, in order.
    void prepare(const std::vector<std::vector<UINT8>>& parts, UINT16 pid)
    {
        erp.erpLen = sizeof(usb_erp);
        erp.userPtr = this;
        erp.targCallback = &CountedErp::callback;
        erp.bfrCount = UINT16(parts.size());
        for (UINT16 i = 0; i < parts.size(); ++i) {
            size_t rounded = (parts[i].size() / kLine + 1) * kLine;
            storage.emplace_back(static_cast<UINT8*>(aligned_alloc(kLine, rounded)), &free);
            std::copy(parts[i].begin(), parts[i].end(), storage.back().get());
            buffer(i) = {pid, storage.back().get(), UINT32(parts[i].size()), 0};
        }
    }
    bool calledBack(int times = 1) const
    {
        return testwait::eventually([&] { return calls.load() >= times; });
    }

    static void callback(usb_erp* pErp)
    {
        auto* self = static_cast<CountedErp*>(pErp->userPtr);
        self->lastResult = pErp->result;
        ++self->calls;
        if (self->inCallback != nullptr) {
            self->inCallback(self);
        }
    }
};

inline std::vector<UINT8> pattern(size_t length, UINT8 seed)
{
    std::vector<UINT8> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = UINT8(seed + i * 7);
    }
    return bytes;
}

inline std::vector<UINT8> joined(const std::vector<std::vector<UINT8>>& parts)
{
    std::vector<UINT8> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline usb_endpoint_descr bulkEndpoint(UINT8 address, UINT16 maxPacket = kMaxPacket)
{
    return usb_endpoint_descr{7, 5, address, 2, maxPacket, 0};
}

// The driver on the model, the link up at SuperSpeed, and the pipes a
// test opens through the driver's own entries (deleted at the end).
class PlxPipes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(unit.linkUp(vx::UsbCableSpeed::Super)); }
    void TearDown() override
    {
        for (usb_plx_tcd_pipe* pipe : pipes) {
            EXPECT_EQ(usbPlxTcdDeletePipe(tcd(), pipe), OK);
        }
    }

    usbtgt_tcd* tcd() { return unit.targetTcd(); }
    usb_plx_tcd_data* data() { return unit.tcdData(); }
    usb_plx_ctrl* ctrl() { return unit.ctrl(); }
    UINT32 reg(UINT32 offset) { return usbPlxTcdRegRead(ctrl(), offset); }

    usb_plx_tcd_pipe* openPipe(UINT8 address, UINT16 maxPacket = kMaxPacket)
    {
        descriptors.push_back(bulkEndpoint(address, maxPacket));
        USBTGT_PIPE_HANDLE handle = nullptr;
        EXPECT_EQ(usbPlxTcdCreatePipe(tcd(), &descriptors.back(), 1, 0, 0, &handle), OK);
        auto* pipe = static_cast<usb_plx_tcd_pipe*>(handle);
        if (pipe != nullptr) {
            pipes.push_back(pipe);
        }
        return pipe;
    }
    // Deleted by the test itself.
    void forget(usb_plx_tcd_pipe* pipe) { std::erase(pipes, pipe); }

    static int pending(usb_plx_tcd_pipe* pipe) { return vx::dllCount(&pipe->pendingReqList); }
    static usb_plx_tcd_request* firstPending(usb_plx_tcd_pipe* pipe)
    {
        return usbPlxTcdRequestOf(vx::dllFirst(&pipe->pendingReqList));
    }

    // The host's side: the device's next message of `type`, skipping others.
    std::optional<vx::UsbCableMessage> hostAwait(vx::UsbCableType type)
    {
        vx::UsbCableMessage message;
        if (!unit.receiveType(type, &message, kHostWaitMs)) {
            return std::nullopt;
        }
        return message;
    }
    // A bulk IN transfer of up to `length` bytes from the IN endpoint.
    std::optional<vx::UsbCableMessage> hostRead(UINT32 length)
    {
        if (!unit.send(vx::usbCableMessage(vx::UsbCableType::BulkIn, kInEp, length))) {
            return std::nullopt;
        }
        return hostAwait(vx::UsbCableType::Data);
    }
    // A bulk OUT transfer to the OUT endpoint, without waiting for its ACK.
    bool hostWrite(const std::vector<UINT8>& bytes)
    {
        vx::UsbCableMessage message = vx::usbCableMessage(vx::UsbCableType::BulkOut, kOutEp);
        message.payload = bytes;
        return unit.send(message);
    }

    usb3test::PlxOnModel unit;
    std::deque<usb_endpoint_descr> descriptors; // the pipes keep pointers to them
    std::vector<usb_plx_tcd_pipe*> pipes;
};

} // namespace plxtest
