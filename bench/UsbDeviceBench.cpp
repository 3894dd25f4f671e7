// Host reads and writes over the unit's USB cable on the booted default
// image (the PLX driver on the controller model, the mass-storage function,
// a fresh state folder and its default pack): the host computer's USB host
// in this process, on the cable socket, one bulk-only command out at a
// time, 4 KiB (commands per second) and 64 KiB to 512 KiB (MB/s). Its
// baseline moves the same bytes (CBW, data, CSW) through a socket to an
// echo peer that answers at once, in the same run. Each family runs three
// times and its median counts; a read family reads its blocks once before
// it is timed, so that its time is the path's and not the first look-ups
// of blocks never read. Beside each run, the driver's own figures: the
// interrupts its task served a command and how long they waited for it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/RatioTable.h"
#include "platform/host/BotInitiator.h"
#include "platform/host/UsbHost.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using systemtest::Appliance;

constexpr UINT32 kBlockBytes = 512;
constexpr UINT32 kCbwBytes = 31;
constexpr UINT32 kCswBytes = 13;
constexpr double kMinSeconds = 2;
// One run's figure swings with where the unit's tasks land on a shared
// host; the median of several much less.
constexpr int kRepetitions = 3;
constexpr const char* kIrqStats = "usbPlx: ";
// Writes go to LBAs far from the reads' so that reads find blocks on disk.
constexpr UINT32 kWriteLba = 0;
constexpr UINT32 kReadLba = 1u << 24;

// The unit, booted once for the run, with a host enumerated on its cable.
class Unit {
public:
    Unit() : mState(fs::path(teststate::makeTempFolder("bench")) / "unit")
    {
        fs::create_directories(mState);
        mAppliance = std::make_unique<Appliance>(mState.string());
        mReady = mAppliance->expectInOrder({systemtest::kStartupEnd}, &mWhy) && enumerated() &&
                 mAppliance->typeUntilReplyHolds("ixo monitor 1", {"sec:", "OneAtTime="}, {" sync=0 "}, &mWhy);
    }
    ~Unit()
    {
        if (mHost != nullptr) {
            mHost->unplug();
        }
        (void)mAppliance->cutPower();
    }

    bool ready() const { return mReady; }
    const std::string& why() const { return mWhy; }
    host::BotInitiator& bot() { return *mBot; }

    // The driver's interrupt task figures since they were last cleared
    // (cleared again now); false when the reply does not come.
    bool takeIrqStats(UINT64* served, UINT64* averageNs, UINT64* longestNs)
    {
        mAppliance->searchFrom(mAppliance->console().size());
        mAppliance->type("usbPlxTcdIrqStatShow 1");
        if (!mAppliance->expectInOrder({kIrqStats, " at most\n"}, &mWhy, std::chrono::seconds(30))) {
            return false;
        }
        const std::string console = mAppliance->console();
        const std::string reply = console.substr(console.rfind(kIrqStats));
        unsigned long long n = 0, average = 0, longest = 0;
        if (sscanf(reply.c_str(), "usbPlx: %llu interrupts served, waited %llu ns on average, %llu ns at most", &n,
                   &average, &longest) != 3) {
            mWhy = "usbPlxTcdIrqStatShow: " + reply.substr(0, reply.find('\n'));
            return false;
        }
        *served = n;
        *averageNs = average;
        *longestNs = longest;
        return true;
    }

private:
    bool enumerated()
    {
        const std::string cable = (mState / "usb.sock").string();
        const bool served = testwait::eventually(
            [&] {
                mHost = host::UsbHost::connect(cable);
                return mHost != nullptr && mHost->plug() == host::UsbResult::Ok &&
                       mHost->enumerate(&mInfo) == host::UsbResult::Ok;
            },
            Appliance::kBootLimit);
        if (!served) {
            mWhy = "no host enumerated the unit: " + (mHost != nullptr ? mHost->failure() : cable);
            return false;
        }
        mBot =
            std::make_unique<host::BotInitiator>(*mHost, mInfo.bulkOut.address, mInfo.bulkIn.address, mInfo.interface);
        return true;
    }

    fs::path mState;
    std::unique_ptr<Appliance> mAppliance;
    std::unique_ptr<host::UsbHost> mHost;
    host::UsbDeviceInfo mInfo;
    std::unique_ptr<host::BotInitiator> mBot;
    std::string mWhy;
    bool mReady = false;
};

Unit* unitFor(benchmark::State& state)
{
    static Unit* unit = new Unit;
    // Powered off before the test library's own objects go at exit.
    [[maybe_unused]] static const int atExit = std::atexit([] { delete unit; });
    if (!unit->ready()) {
        state.SkipWithError(("the unit did not come up: " + unit->why()).c_str());
        return nullptr;
    }
    return unit;
}

bool moveAll(int fd, UINT8* bytes, size_t length, bool send)
{
    for (size_t done = 0; done < length;) {
        const ssize_t n =
            send ? ::send(fd, bytes + done, length - done, MSG_NOSIGNAL) : ::recv(fd, bytes + done, length - done, 0);
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// The baseline's peer: takes each CBW and a write's data, sends a read's
// data, then the CSW, at once.
class EchoPeer {
public:
    EchoPeer(bool write, UINT32 bytes) : mData(bytes)
    {
        int pair[2];
        (void)socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        mHost = pair[0];
        mPeer = pair[1];
        mThread = std::thread([this, write] {
            UINT8 cbw[kCbwBytes];
            UINT8 csw[kCswBytes] = {'U', 'S', 'B', 'S'};
            while (moveAll(mPeer, cbw, sizeof(cbw), false) && moveAll(mPeer, mData.data(), mData.size(), !write) &&
                   moveAll(mPeer, csw, sizeof(csw), true)) {}
        });
    }
    ~EchoPeer()
    {
        shutdown(mHost, SHUT_RDWR);
        mThread.join();
        close(mHost);
        close(mPeer);
    }
    int host() const { return mHost; }

private:
    std::vector<UINT8> mData;
    int mHost = -1;
    int mPeer = -1;
    std::thread mThread;
};

struct Shape {
    bool write;
    UINT32 bytes;
    int commands; // an iteration's
};

void transfers(benchmark::State& state, const Shape& shape, bool plain)
{
    std::vector<UINT8> data(shape.bytes, 0x5A);
    const UINT16 blocks = UINT16(shape.bytes / kBlockBytes);
    if (plain) {
        EchoPeer peer(shape.write, shape.bytes);
        UINT8 cbw[kCbwBytes] = {'U', 'S', 'B', 'C'};
        UINT8 csw[kCswBytes];
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < shape.commands; ++i) {
                if (!moveAll(peer.host(), cbw, sizeof(cbw), true) ||
                    !moveAll(peer.host(), data.data(), data.size(), shape.write) ||
                    !moveAll(peer.host(), csw, sizeof(csw), false)) {
                    state.SkipWithError("the echo peer went away");
                    return;
                }
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
    } else {
        Unit* unit = unitFor(state);
        if (unit == nullptr) {
            return;
        }
        host::BotInitiator& bot = unit->bot();
        const auto batch = [&] {
            for (int i = 0; i < shape.commands; ++i) {
                const UINT32 lba = (shape.write ? kWriteLba : kReadLba) + UINT32(i) * blocks;
                const host::BotStatus status =
                    shape.write ? bot.write10(0, lba, blocks, data.data()) : bot.read10(0, lba, blocks, data.data());
                if (!status.good()) {
                    return false;
                }
            }
            return true;
        };
        UINT64 served = 0, averageNs = 0, longestNs = 0;
        if ((!shape.write && !batch()) || !unit->takeIrqStats(&served, &averageNs, &longestNs)) {
            state.SkipWithError(("before the run: " + unit->why()).c_str());
            return;
        }
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            if (!batch()) {
                state.SkipWithError("a command failed");
                return;
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
        if (!unit->takeIrqStats(&served, &averageNs, &longestNs)) {
            state.SkipWithError(unit->why().c_str());
            return;
        }
        state.counters["irq/cmd"] = double(served) / (double(state.iterations()) * shape.commands);
        state.counters["irq_wait_us"] = double(averageNs) / 1e3;
        state.counters["irq_wait_max_us"] = double(longestNs) / 1e3;
    }
    const double commands = double(state.iterations()) * shape.commands;
    state.counters["cmd/s"] = benchmark::Counter(commands, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(commands * shape.bytes / 1e6, benchmark::Counter::kIsRate);
}

struct Family {
    const char* name;
    Shape shape;
};

const Family kFamilies[] = {
    {"BM_UsbPlxWrite4K", {true, 4096, 200}},    {"BM_UsbPlxRead4K", {false, 4096, 200}},
    {"BM_UsbPlxWrite64K", {true, 65536, 32}},   {"BM_UsbPlxRead64K", {false, 65536, 32}},
    {"BM_UsbPlxWrite128K", {true, 131072, 16}}, {"BM_UsbPlxRead128K", {false, 131072, 16}},
    {"BM_UsbPlxWrite256K", {true, 262144, 8}},  {"BM_UsbPlxRead256K", {false, 262144, 8}},
    {"BM_UsbPlxWrite512K", {true, 524288, 4}},  {"BM_UsbPlxRead512K", {false, 524288, 4}},
};

const bool kRegistered = [] {
    for (const Family& family : kFamilies) {
        benchratio::setTarget(family.name, benchratio::withinTimes(family.shape.bytes == 4096 ? 10 : 5,
                                                                   "the same bytes to an echo peer"));
        for (const bool plain : {false, true}) {
            const std::string name = std::string(family.name) + (plain ? benchratio::kBaselineSuffix : "");
            benchmark::RegisterBenchmark(name.c_str(), [shape = family.shape, plain](
                                                           benchmark::State& state) { transfers(state, shape, plain); })
                ->UseManualTime()
                ->MinTime(kMinSeconds)
                ->Repetitions(kRepetitions);
        }
    }
    return true;
}();

} // namespace
