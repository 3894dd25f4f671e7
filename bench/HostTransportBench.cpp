// Host reads and writes through the process's host transports on the booted
// test image (the kernel with the USB function over the scripted controller
// and the transport stand-in, a fresh state folder and its default pack):
// through the USB function, 4 KiB and 512 KiB, one command out at a time
// from the host's bulk-only initiator; and on the multi-issue queue, 4 KiB
// and 1 MiB, from 1 to 4 submitters (LUNs 0 to 3), each with one command
// out. A 1 MiB write is two commands, one journal buffer each. Each measured
// run crosses the kernel's channel, the process's transport, admission, the
// journal for writes and the host-data cache for reads (the USB runs also
// the initiator, the controller and the function); its baseline sends the
// same records and copies the same data through a private channel of the
// same ring (USB) or queue code whose consumer answers at once, in the same
// boot.
//
// The unit times each batch of transfers itself ("usbTimed", "tsTimed");
// that time is the iteration's, so the console's round trip is left out. A
// read benchmark starts once the journal has drained the writes before it,
// and so does each write batch (below).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/RatioTable.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/transportstandin/StandInJ1Line.h"
#include "tests/system/Appliance.h"
#include "tools/zelko/StateFolder.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

constexpr const char* kImageName = "vxWorksStandIn";
constexpr const char* kTimed = "standin: timed ";
constexpr int kMostSubmitters = 4;
constexpr long kSmallBytes = 4096;
constexpr long kLargeBytes = 1024 * 1024;
// A whole journal buffer: the largest write one USB command carries.
constexpr long kUsbLargeBytes = 512 * 1024;
constexpr long kBlockBytes = 512;
// A batch's 1 MiB writes run ahead of the journal's drain to the disks.
constexpr std::chrono::seconds kBatchLimit{120};
constexpr double kMinSeconds = 3;
// The multi-issue submitters' tasks share the unit's four cores, and the
// host's processors with whatever else it runs: one run's figure swings
// with where they land, the median of several much less.
constexpr int kMultiIssueRepetitions = 3;
constexpr std::chrono::seconds kDrainLimit{240};

// Where the unit's state folder lies: in the host's memory when it has a
// memory file system. The journal memory is a shared mapping of a file
// there, and on a disk file system the host's write-back throttles the
// copies into it (a 32 MiB batch's copies stalled for up to 0.6 s), which
// the unit's battery-backed memory never does; the disk images go along.
fs::path stateVolume()
{
    const fs::path memory = "/dev/shm";
    std::error_code ignored;
    return fs::is_directory(memory, ignored) ? memory : fs::temp_directory_path();
}

// The unit, on one state folder for the run: booted with the USB function
// enumerated, or with the stand-in on the multi-issue queue's interface
// (Thunderbolt), the one before powered off. The multi-issue benchmarks'
// submitters take LUNs 0 to 3: a new pack has LUN 0, and the stand-in logs
// in the LUNs there are when it comes up, so the first boot makes the
// others and boots again.
class Unit {
public:
    Unit() : mState(fs::path(teststate::makeTempFolder("bench", stateVolume())) / "unit")
    {
        fs::create_directories(mState);
        fs::copy_file(ZELKO_STANDIN_KERNEL, mState / kImageName);
    }

    // Whether the unit is up as `multiIssue` asks, booted now if need be.
    bool upAs(bool multiIssue)
    {
        if (mAppliance != nullptr && mMultiIssue == multiIssue) {
            return mReady;
        }
        mMultiIssue = multiIssue;
        // The LUNs are made on a unit already up: a first boot when none is.
        if (mAppliance == nullptr && multiIssue && !boot()) {
            return mReady = false;
        }
        const bool luns = multiIssue ? loggedIn(kLuns - 1) || (makeLuns() && boot() && loggedIn(kLuns - 1)) : true;
        mReady = boot() && luns && asynchronous() && !(mJ1AtStart = j1Line("tsJ1")).empty() &&
                 standin::j1BackCommand(mJ1AtStart, kDrainLimit.count()).has_value();
        return mReady;
    }

    // Once the journal has drained every write to the disks: each of its
    // buffers back in the kernel's pools, as at boot.
    bool drained()
    {
        const std::string wait = *standin::j1BackCommand(mJ1AtStart, kDrainLimit.count());
        if (j1Line(wait, kDrainLimit + Appliance::kBootLimit) == mJ1AtStart) {
            return true;
        }
        mWhy = "the J1 pools after \"" + wait + "\": " + mAppliance->console();
        return false;
    }
    const std::string& why() const { return mWhy; }

    // The stand-in's time for one batch, in nanoseconds; -1 when the batch
    // did not run whole (the reason in `why`).
    double timedBatch(const std::string& line)
    {
        mAppliance->type(line);
        if (!mAppliance->expectInOrder({kTimed, " failed\n"}, &mWhy, kBatchLimit)) {
            return -1;
        }
        const std::string console = mAppliance->console();
        const std::string reply = console.substr(console.rfind(kTimed));
        long long transfers = 0;
        long long ns = 0;
        unsigned failed = 0;
        if (sscanf(reply.c_str(), "standin: timed %lld transfers in %lld ns, %u failed", &transfers, &ns, &failed) !=
                3 ||
            failed != 0) {
            mWhy = line + ": " + reply.substr(0, reply.find('\n'));
            return -1;
        }
        return static_cast<double>(ns);
    }

private:
    static constexpr unsigned kLuns = 4;

    bool boot()
    {
        if (mAppliance != nullptr) {
            (void)mAppliance->powerOff();
        }
        std::string line = zelko::launcher::kDefaultBootLine;
        line.replace(line.find("VxWorks.st"), 10, kImageName);
        teststate::hostWrite((mState / "bootline").string(), line + (mMultiIssue ? " tn=thunderbolt" : "") + "\n");
        mAppliance = std::make_unique<Appliance>(mState.string());
        if (!mAppliance->expectInOrder({"zelko: booting ", kImageName}, &mWhy)) {
            return false;
        }
        const size_t booted = mAppliance->lastFound();
        if (!mAppliance->expectInOrder({"RtpReady = TRUE via syscall\n"}, &mWhy)) {
            return false;
        }
        // The kernel's deferred log keeps its order among its own lines only:
        // the interface may come up before the readiness line is printed.
        mAppliance->searchFrom(booted);
        if (!mMultiIssue) {
            return usbUp();
        }
        // The stand-in prints its interface up once every LUN is logged in.
        return mAppliance->expectInOrder({"standin: LUN 0 logged in", "standin: PCIe/Thunderbolt interface active"},
                                         &mWhy);
    }

    // The host enumerates the device once the process has enabled the
    // interfaces; the function then logs LUN 0 in.
    bool usbUp()
    {
        if (!mAppliance->expectInOrder({"*** usb ENABLED"}, &mWhy)) {
            return false;
        }
        const size_t enabled = mAppliance->lastFound();
        mAppliance->type("usbEnum 2");
        if (!mAppliance->expectInOrder({"usbhost: enumerated "}, &mWhy)) {
            return false;
        }
        const size_t enumerated = mAppliance->lastFound();
        mAppliance->searchFrom(enabled);
        const bool loggedIn = mAppliance->expectInOrder({"USB: LUN 0 successful LOGIN"}, &mWhy);
        mAppliance->searchFrom(enumerated);
        return loggedIn;
    }

    // A unit starts synchronous; the utilisation daemon's first look at a
    // pack that is not full, about a minute on, leaves it asynchronous, as
    // it runs from then on.
    bool asynchronous()
    {
        return mAppliance->typeUntilReplyHolds("ixo monitor 1", {"sec:", "OneAtTime="}, {" sync=0 "}, &mWhy);
    }

    // The J1 pools' free buffers as `command` shows them.
    std::string j1Line(const std::string& command, std::chrono::seconds limit = Appliance::kBootLimit)
    {
        mAppliance->type(command);
        if (!mAppliance->expectInOrder({standin::kJ1FreePrefix, "\n"}, &mWhy, limit)) {
            return "";
        }
        const std::string console = mAppliance->console();
        const size_t at = console.rfind(standin::kJ1FreePrefix);
        return console.substr(at, console.find('\n', at) - at);
    }

    bool loggedIn(unsigned lun)
    {
        return mAppliance->console().find("standin: LUN " + std::to_string(lun) + " logged in") != std::string::npos;
    }

    bool makeLuns()
    {
        constexpr const char* kMade = "LUN creation returned StatusCode::Success";
        mAppliance->type("ixo createLun 1 GiB " + std::to_string(kLuns - 1));
        return mAppliance->expectInOrder({kMade, kMade, kMade}, &mWhy);
    }

    fs::path mState;
    std::unique_ptr<Appliance> mAppliance;
    std::string mJ1AtStart;
    bool mMultiIssue = false;
    bool mReady = false;
    std::string mWhy;
};

// The end of a failure's console, where its cause is.
std::string tail(const std::string& why)
{
    constexpr size_t kShown = 3000;
    return why.size() <= kShown ? why : why.substr(why.size() - kShown);
}

Unit* unitFor(benchmark::State& state, bool multiIssue)
{
    static Unit* unit = new Unit;
    // Killed before the test library's own objects go at exit.
    [[maybe_unused]] static const int atExit = std::atexit([] { delete unit; });
    if (!unit->upAs(multiIssue)) {
        state.SkipWithError(("the unit did not come up: " + tail(unit->why())).c_str());
        return nullptr;
    }
    return unit;
}

struct Shape {
    bool multiIssue;
    bool write;
    long bytes;
    int transfers; // a batch's, from each submitter
};

void transfers(benchmark::State& state, const Shape& shape, bool plain)
{
    Unit* unit = unitFor(state, shape.multiIssue);
    if (unit == nullptr) {
        return;
    }
    // A read finds what the writes before it left on the disks, not their
    // drain from the journal under way.
    if (!shape.write && !unit->drained()) {
        state.SkipWithError(("the journal did not drain: " + tail(unit->why())).c_str());
        return;
    }
    const long submitters = shape.multiIssue ? state.range(0) : 1;
    const std::string write = std::to_string(int(shape.write));
    const std::string blocks = std::to_string(shape.bytes / kBlockBytes);
    const std::string transfers = std::to_string(shape.transfers);
    // write blocks transfers; before them plain path, after them submitters
    const std::string line = !shape.multiIssue && !plain
                                 ? "usbTimed " + write + " " + blocks + " " + transfers
                                 : "tsTimed " + std::to_string(int(plain)) + " " +
                                       std::to_string(int(shape.multiIssue)) + " " + write + " " + blocks + " " +
                                       transfers + " " + std::to_string(submitters);
    for (auto _ : state) {
        // Back to back, the batches write far more than the journal's memory
        // holds, and the later ones would wait for its drain to the disks, not
        // for the transport. The drain's own rate has its own benchmark; here
        // each batch starts on an empty journal, the wait outside its time.
        if (shape.write && !unit->drained()) {
            state.SkipWithError(("the journal did not drain: " + tail(unit->why())).c_str());
            return;
        }
        const double ns = unit->timedBatch(line);
        if (ns < 0) {
            state.SkipWithError(tail(unit->why()).c_str());
            return;
        }
        state.SetIterationTime(ns * 1e-9);
    }
    const double requests = static_cast<double>(state.iterations()) * shape.transfers * static_cast<double>(submitters);
    state.counters["req/s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter(requests * static_cast<double>(shape.bytes) / 1e6, benchmark::Counter::kIsRate);
}

struct Family {
    const char* name;
    Shape shape;
};

// USB's first: each kind of unit boots once. USB's baseline is the command
// ring's own, the channel the function sends on.
const Family kFamilies[] = {
    {"BM_UsbWrite4K", {false, true, kSmallBytes, 1000}},
    {"BM_UsbRead4K", {false, false, kSmallBytes, 1000}},
    {"BM_UsbWrite512K", {false, true, kUsbLargeBytes, 64}},
    {"BM_UsbRead512K", {false, false, kUsbLargeBytes, 64}},
    {"BM_MultiIssueWrite4K", {true, true, kSmallBytes, 1000}},
    {"BM_MultiIssueRead4K", {true, false, kSmallBytes, 1000}},
    {"BM_MultiIssueWrite1M", {true, true, kLargeBytes, 32}},
    {"BM_MultiIssueRead1M", {true, false, kLargeBytes, 32}},
};

const bool kRegistered = [] {
    for (const Family& family : kFamilies) {
        const double most = family.shape.bytes == kSmallBytes ? 3 : 1.5;
        benchratio::setTarget(family.name, benchratio::withinTimes(most, "the channel alone"));
        for (const bool plain : {false, true}) {
            const std::string name = std::string(family.name) + (plain ? benchratio::kBaselineSuffix : "");
            benchmark::internal::Benchmark* registered =
                benchmark::RegisterBenchmark(name.c_str(), [shape = family.shape, plain](benchmark::State& state) {
                    transfers(state, shape, plain);
                });
            registered->UseManualTime()->MinTime(kMinSeconds);
            if (family.shape.multiIssue) {
                registered->DenseRange(1, kMostSubmitters)->Repetitions(kMultiIssueRepetitions);
            }
        }
    }
    return true;
}();

} // namespace
