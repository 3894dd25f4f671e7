#include "tools/zelko-host/HostTool.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/BotInitiator.h"
#include "platform/host/SeededPattern.h"
#include "platform/host/UsbHost.h"

namespace zelko::hosttool {
namespace {

using Clock = std::chrono::steady_clock;
using host::BotInitiator;
using host::BotStatus;

constexpr const char* kSocketName = "usb.sock";
// Enumeration's answers come at once; a command's data phase may wait
// for the unit's disks and journal.
constexpr UINT32 kEnumerationWaitMs = 5000;
constexpr UINT32 kTransferWaitMs = 30000;
constexpr auto kRetryPause = std::chrono::milliseconds(200);
// The block limits page and where it holds the maximum transfer length.
constexpr UINT8 kBlockLimitsPage = 0xB0;
constexpr UINT8 kBlockLimitsBytes = 64;
constexpr int kMaxTransferAt = 8;
// Commands of this many blocks when the unit states no limit.
constexpr UINT32 kUnstatedMaxBlocks = 128;
constexpr UINT32 kMostBlocks10 = 0xFFFF;
constexpr UINT64 kLbaLimit10 = 1ull << 32;
constexpr UINT32 kInquiryBytes = 36;
constexpr UINT8 kUnitSerialPage = 0x80;
constexpr UINT8 kUnitSerialBytes = 64;

const char* speedName(host::UsbSpeed speed)
{
    switch (speed) {
    case host::UsbSpeed::Super:
        return "SuperSpeed";
    case host::UsbSpeed::High:
        return "high speed";
    case host::UsbSpeed::Full:
        return "full speed";
    case host::UsbSpeed::Low:
        return "low speed";
    }
    return "?";
}

const char* resultName(host::UsbResult result)
{
    switch (result) {
    case host::UsbResult::Ok:
        return "ok";
    case host::UsbResult::Stall:
        return "a stall";
    case host::UsbResult::Timeout:
        return "no answer";
    case host::UsbResult::Overflow:
        return "a malformed answer";
    case host::UsbResult::NotConnected:
        return "no device";
    }
    return "?";
}

std::string describe(const BotStatus& status)
{
    if (status.fault == host::BotFault::None) {
        return "status " + std::to_string(status.status);
    }
    return "transport fault " + std::to_string(int(status.fault));
}

UINT32 be32(const UINT8* at) { return UINT32(at[0]) << 24 | UINT32(at[1]) << 16 | UINT32(at[2]) << 8 | at[3]; }

std::string text(const UINT8* at, size_t bytes)
{
    std::string s(reinterpret_cast<const char*>(at), bytes);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
        s.pop_back();
    }
    return s;
}

class Session {
public:
    Session(const HostArguments& arguments, FILE* out, FILE* err)
        : mArgs(arguments), mOut(out), mErr(err), mDeadline(Clock::now() + std::chrono::seconds(arguments.waitSeconds))
    {
    }

    int run()
    {
        if (!open()) {
            return 1;
        }
        switch (mArgs.verb) {
        case HostVerb::List:
            return list();
        case HostVerb::Inquiry:
            return lunReady() ? inquiry() : 1;
        case HostVerb::Capacity:
            return lunReady() ? capacity() : 1;
        case HostVerb::Write:
        case HostVerb::Read:
        case HostVerb::Verify:
            return lunReady() ? blocks() : 1;
        }
        return 1;
    }

private:
    bool waitLeft() const { return Clock::now() < mDeadline; }

    // Plugs in and enumerates, again while a unit still booting has not
    // made its socket or attached yet.
    bool open()
    {
        const std::string path = mArgs.state + "/" + kSocketName;
        host::UsbHostOptions options;
        options.portSpeed = mArgs.speed;
        options.waitMs = kEnumerationWaitMs;
        for (;;) {
            mHost = host::UsbHost::connect(path, options);
            const host::UsbResult plugged = mHost ? mHost->plug() : host::UsbResult::NotConnected;
            const host::UsbResult enumerated =
                plugged == host::UsbResult::Ok ? mHost->enumerate(&mInfo) : host::UsbResult::NotConnected;
            if (enumerated == host::UsbResult::Ok) {
                options.waitMs = kTransferWaitMs;
                mHost->setOptions(options);
                mBot = std::make_unique<BotInitiator>(*mHost, mInfo.bulkOut.address, mInfo.bulkIn.address,
                                                      mInfo.interface);
                return true;
            }
            if (!waitLeft()) {
                return failOpen(path, plugged, enumerated);
            }
            mHost.reset();
            std::this_thread::sleep_for(kRetryPause);
        }
    }

    bool failOpen(const std::string& path, host::UsbResult plugged, host::UsbResult enumerated)
    {
        if (!mHost) {
            fprintf(mErr, "zelko-host: no unit at %s\n", path.c_str());
        } else if (plugged != host::UsbResult::Ok) {
            fprintf(mErr, "zelko-host: the unit did not attach (%s)\n", resultName(plugged));
        } else {
            fprintf(mErr, "zelko-host: enumeration failed at the %s (%s)\n", mHost->failure().c_str(),
                    resultName(enumerated));
        }
        return false;
    }

    // The LUN exists and, while the wait lasts, is ready.
    bool lunReady()
    {
        const int maxLun = mBot->getMaxLun();
        if (maxLun < int(mArgs.lun)) {
            fprintf(mErr, "zelko-host: LUN %u is above the unit's maximum LUN %d\n", mArgs.lun, maxLun);
            return false;
        }
        while (!mBot->testUnitReady(mArgs.lun).good() && waitLeft()) {
            std::this_thread::sleep_for(kRetryPause);
        }
        return true;
    }

    int list()
    {
        fprintf(mOut, "speed: %s (bcdUSB 0x%04X, bulk packets %u)\n", speedName(mInfo.speed), mInfo.bcdUsb,
                mInfo.bulkIn.maxPacket);
        fprintf(mOut, "ids: vendor 0x%04X product 0x%04X device 0x%04X\n", mInfo.vendorId, mInfo.productId,
                mInfo.bcdDevice);
        fprintf(mOut, "manufacturer: %s\nproduct: %s\nserial: %s\n", mInfo.manufacturer.c_str(), mInfo.product.c_str(),
                mInfo.serial.c_str());
        const int maxLun = mBot->getMaxLun();
        if (maxLun < 0) {
            fprintf(mErr, "zelko-host: Get Max LUN failed\n");
            return 1;
        }
        fprintf(mOut, "maximum LUN: %d\n", maxLun);
        return 0;
    }

    int inquiry()
    {
        UINT8 data[kInquiryBytes] = {};
        const BotStatus status = mBot->inquiry(mArgs.lun, data, kInquiryBytes);
        if (!status.good()) {
            return failed("INQUIRY", status);
        }
        fprintf(mOut, "vendor: %s\nproduct: %s\nrevision: %s\n", text(data + 8, 8).c_str(), text(data + 16, 16).c_str(),
                text(data + 32, 4).c_str());
        UINT8 serial[kUnitSerialBytes] = {};
        if (mBot->inquiryVpd(mArgs.lun, kUnitSerialPage, serial, kUnitSerialBytes).good()) {
            fprintf(mOut, "serial: %s\n", text(serial + 4, std::min<size_t>(serial[3], kUnitSerialBytes - 4)).c_str());
        }
        return 0;
    }

    int capacity()
    {
        UINT32 last32 = 0;
        UINT32 blockBytes = 0;
        BotStatus status = mBot->readCapacity10(mArgs.lun, &last32, &blockBytes);
        UINT64 last = last32;
        if (status.good() && last32 == 0xFFFFFFFF) {
            status = mBot->readCapacity16(mArgs.lun, &last, &blockBytes);
        }
        if (!status.good()) {
            return failed("READ CAPACITY", status);
        }
        fprintf(mOut, "blocks: %llu\nblock size: %u\nbytes: %llu\n", (unsigned long long)(last + 1), blockBytes,
                (unsigned long long)((last + 1) * blockBytes));
        return 0;
    }

    UINT32 maxBlocks()
    {
        UINT8 page[kBlockLimitsBytes] = {};
        const bool stated = mBot->inquiryVpd(mArgs.lun, kBlockLimitsPage, page, kBlockLimitsBytes).good() &&
                            be32(page + kMaxTransferAt) != 0;
        return stated ? be32(page + kMaxTransferAt) : kUnstatedMaxBlocks;
    }

    int blocks()
    {
        const UINT32 most = maxBlocks();
        FILE* file = nullptr;
        if (!mArgs.out.empty() && (file = fopen(mArgs.out.c_str(), "wb")) == nullptr) {
            fprintf(mErr, "zelko-host: cannot write %s\n", mArgs.out.c_str());
            return 1;
        }
        const int status = eachCommand(most, file);
        if (file != nullptr && fclose(file) != 0 && status == 0) {
            fprintf(mErr, "zelko-host: cannot write %s\n", mArgs.out.c_str());
            return 1;
        }
        return status;
    }

    int eachCommand(UINT32 most, FILE* file)
    {
        const UINT64 end = mArgs.start + mArgs.blocks;
        for (UINT64 lba = mArgs.start; lba < end;) {
            const UINT32 n = UINT32(std::min<UINT64>(most, end - lba));
            const bool sixteen = n > kMostBlocks10 || lba + n > kLbaLimit10;
            const int status = command(lba, n, sixteen, file);
            if (status != 0) {
                return status;
            }
            lba += n;
        }
        const char* done = mArgs.verb == HostVerb::Write ? "wrote" : mArgs.verb == HostVerb::Read ? "read" : "verified";
        fprintf(mOut, "%s %llu blocks of LUN %u from LBA %llu\n", done, (unsigned long long)mArgs.blocks, mArgs.lun,
                (unsigned long long)mArgs.start);
        return 0;
    }

    int command(UINT64 lba, UINT32 n, bool sixteen, FILE* file)
    {
        if (mArgs.verb == HostVerb::Write) {
            const BotStatus status = mBot->writeSeeded(mArgs.seed, mArgs.lun, lba, n, sixteen);
            return status.good() ? 0 : failedAt("WRITE", lba, status);
        }
        if (mArgs.verb == HostVerb::Verify) {
            BotStatus status;
            const UINT32 differing = mBot->verifySeeded(mArgs.seed, mArgs.lun, lba, n, sixteen, &status);
            if (!status.good()) {
                return failedAt("READ", lba, status);
            }
            if (differing < n) {
                fprintf(mErr, "zelko-host: mismatch: LUN %u LBA %llu\n", mArgs.lun,
                        (unsigned long long)(lba + differing));
                return 1;
            }
            return 0;
        }
        std::vector<UINT8> data(size_t(n) * host::kBotBlockBytes);
        const BotStatus status = sixteen ? mBot->read16(mArgs.lun, lba, n, data.data())
                                         : mBot->read10(mArgs.lun, UINT32(lba), UINT16(n), data.data());
        if (!status.good()) {
            return failedAt("READ", lba, status);
        }
        if (file != nullptr && fwrite(data.data(), 1, data.size(), file) != data.size()) {
            fprintf(mErr, "zelko-host: cannot write %s\n", mArgs.out.c_str());
            return 1;
        }
        return 0;
    }

    int failed(const char* what, const BotStatus& status)
    {
        fprintf(mErr, "zelko-host: %s of LUN %u failed (%s)\n", what, mArgs.lun, describe(status).c_str());
        return 1;
    }

    int failedAt(const char* what, UINT64 lba, const BotStatus& status)
    {
        fprintf(mErr, "zelko-host: %s of LUN %u at LBA %llu failed (%s)\n", what, mArgs.lun, (unsigned long long)lba,
                describe(status).c_str());
        return 1;
    }

    const HostArguments& mArgs;
    FILE* mOut;
    FILE* mErr;
    Clock::time_point mDeadline;
    std::unique_ptr<host::UsbHost> mHost;
    host::UsbDeviceInfo mInfo;
    std::unique_ptr<BotInitiator> mBot;
};

} // namespace

int runHostTool(const HostArguments& arguments, FILE* out, FILE* err) { return Session(arguments, out, err).run(); }

} // namespace zelko::hosttool
