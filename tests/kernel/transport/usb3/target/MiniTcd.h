// A tiny controller table and function for the registry and pipe tests:
// every operation is recorded and can be refused or left out, so the
// layer's own checks and forwarding show. Submitted ERPs stay queued
// until their pipe is deleted or they are cancelled; moving data is the
// scripted controller's business (tests/support/usb3), not this one's.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"

namespace minitcd {

// One call the layer made of the table: the entry's name and its
// arguments as the layer passed them.
struct Call {
    std::string entry;
    USBTGT_PIPE_HANDLE handle = nullptr;
    usb_erp* erp = nullptr;
    int value = 0; // status, connect flag, ioctl code, or the created pipe's endpoint address
    void* context = nullptr;
};

class MiniTcd {
public:
    // Created and added under `name`, with the PLX controller's endpoints:
    // endpoint 0 control-only at 64 bytes, 1 to 4 shared at 1024.
    explicit MiniTcd(const char* name = "/miniTcd", UINT8 unit = 7);
    ~MiniTcd();
    MiniTcd(const MiniTcd&) = delete;
    MiniTcd& operator=(const MiniTcd&) = delete;

    usbtgt_tcd* tcd() const { return mTcd; }
    usbtgt_tcd_funcs& funcs() { return mFuncs; }
    std::vector<Call> calls(const std::string& entry) const;
    void clearCalls() { mCalls.clear(); }
    // The next call of `entry` answers ERROR.
    void refuse(const std::string& entry) { mRefused.push_back(entry); }

    // The table's side, reached from the static entries.
    STATUS record(usbtgt_tcd* pTcd, Call call);
    // What a controller owes the layer: ERPs still queued on a pipe that
    // goes complete CANCELED (endpoint 0's setup ERP above all, which the
    // layer re-arms after every pipe reset).
    void cancelQueued(USBTGT_PIPE_HANDLE handle);

private:
    usbtgt_tcd_funcs mFuncs;
    usbtgt_tcd* mTcd = nullptr;
    std::vector<Call> mCalls;
    std::vector<std::string> mRefused;
    std::vector<std::pair<USBTGT_PIPE_HANDLE, usb_erp*>> mQueued;
    std::string mName; // the record keeps the pointer
};

usbtgt_device_info plxDeviceInfo();

// A bulk-only mass-storage-like function: one interface, bulk OUT and IN,
// SuperSpeed and high-speed tables; its management callback is recorded
// and can refuse one code.
class MiniFunction {
public:
    explicit MiniFunction(const char* tcdName = "/miniTcd", UINT8 tcdUnit = 7, UINT8 configToBind = 1,
                          const char* name = "miniFunc", UINT8 unit = 0);
    ~MiniFunction();
    MiniFunction(const MiniFunction&) = delete;
    MiniFunction& operator=(const MiniFunction&) = delete;

    usbtgt_func_driver* func() const { return mFunc; }
    const std::vector<UINT16>& codes() const { return mCodes; }
    void refuseCode(int code) { mRefusedCode = code; }
    // Destroys the record now (the test then looks at what is left).
    STATUS destroy();

    static STATUS management(void* param, UINT32 channel, UINT16 code, void* context);

private:
    usbtgt_func_driver* mFunc = nullptr;
    std::vector<UINT16> mCodes;
    int mRefusedCode = -1;
    USB_TARG_CALLBACK_TABLE mCallbacks = {};
    std::string mName;
    std::string mTcdName;
};

} // namespace minitcd
