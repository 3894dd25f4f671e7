// The whole unit as a host sees it: the default unit booted on a fresh
// state folder (four sparse images of a 4 TB drive), the host on its cable
// socket, one command out at a time. Each measurement stands beside its
// plain equivalent on the same folder in the same run: the disk models
// write their images with pwritev and no sync, so the raw side uses
// pwrite/pread, also without sync, on fresh sparse files of the image size;
// before each timed part the folder's dirty pages are written out, so that
// neither side pays for the other's writes.
//   - sequential 512 KiB writes, after a first journal memory's worth, so
//     that the steady rate includes write-back; raw: four threads writing
//     1 MiB each to a file of its own. Target 70 % of raw x (n - 1) / n for
//     n = 4 disks with single redundancy (reported, never failed on);
//   - sequential 1 MiB reads of what those wrote; raw: four threads' preads;
//   - random 4 KiB writes in asynchronous mode; raw: a pwrite loop on one file;
//   - random 4 KiB reads; raw: a pread loop.
// Then probes that stop at successive layers (a control transfer, TEST UNIT
// READY, a read of blocks never written), the host's view of each command's
// three phases, and the tasks' processor time by stage, from the kernel
// shell's on-processor accounting: printed as one JSON line after the table.
// ZELKO_SYSTEM_BENCH_SCALE (default 1) scales the sequential bytes (in
// journal memories) and the random commands.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BootedUsbUnit.h"
#include "bench/ClockRead.h"
#include "bench/RatioTable.h"
#include "ixo/writejournal/J1ReplayLayout.h"
#include "platform/host/BotInitiator.h"
#include "platform/host/UsbHost.h"
#include "tools/zelko/StateFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT32 kBlockBytes = 512;
constexpr UINT32 kSeqWriteBytes = 512 * 1024;
constexpr UINT32 kSeqReadBytes = 1024 * 1024;
constexpr UINT32 kRawChunkBytes = 1024 * 1024;
constexpr UINT32 kRandomBytes = 4096;
constexpr int kDisks = 4;
constexpr int kRandomCommands = 2000;
constexpr int kProbeCommands = 300;
// Points of the sequential span whose zones the console is asked for.
constexpr int kZoneSamples = 8;
// The unit's share of raw speed that the sequential writes aim for.
constexpr double kSeqWriteTargetPercent = 70.0 * (kDisks - 1) / kDisks;

using benchclock::secondsSince;

int scale()
{
    const char* text = std::getenv("ZELKO_SYSTEM_BENCH_SCALE");
    const int value = text != nullptr ? std::atoi(text) : 1;
    return std::max(value, 1);
}

// The host's port with each bulk transfer timed, by its place in a
// bulk-only command: the 31-byte CBW out, the 13-byte CSW in, and the data
// between them.
class TimedPort : public host::UsbTransferPort {
public:
    struct Phases {
        double cbw = 0;
        double data = 0;
        double csw = 0;
        UINT64 commands = 0;
    };

    explicit TimedPort(host::UsbTransferPort& port) : mPort(port) {}

    host::UsbResult busReset(host::UsbSpeed speed) override { return mPort.busReset(speed); }
    host::UsbTransfer control(const host::UsbSetup& setup, UINT8* data) override { return mPort.control(setup, data); }
    host::UsbTransfer bulkOut(UINT8 endpoint, const UINT8* data, UINT32 length) override
    {
        const Clock::time_point start = Clock::now();
        const host::UsbTransfer done = mPort.bulkOut(endpoint, data, length);
        (length == host::kCbwBytes ? mPhases.cbw : mPhases.data) += secondsSince(start);
        mPhases.commands += length == host::kCbwBytes ? 1 : 0;
        return done;
    }
    host::UsbTransfer bulkIn(UINT8 endpoint, UINT8* data, UINT32 length) override
    {
        const Clock::time_point start = Clock::now();
        const host::UsbTransfer done = mPort.bulkIn(endpoint, data, length);
        (length == host::kCswBytes ? mPhases.csw : mPhases.data) += secondsSince(start);
        return done;
    }

    // What the transfers since the last call took.
    Phases take() { return std::exchange(mPhases, Phases{}); }

private:
    host::UsbTransferPort& mPort;
    Phases mPhases;
};

// Processor time by task name, in microseconds.
using TaskTimes = std::map<std::string, UINT64>;

// The stages whose tasks the accounting tells apart, by task name prefix.
struct Stage {
    const char* name;
    std::vector<const char*> prefixes;
};

const Stage kStages[] = {
    // Host threads the kernel adopted as tasks: the board's interrupt
    // delivery and the models that raise its lines.
    {"adoptedHostThreads", {"tHost"}},
    {"controllerInterruptTask", {"tPlxIsr"}},
    // The process's side of the command and response rings.
    {"ringTransport", {"USBtx", "multiTx", "hrmResRel"}},
    {"hostRequestPath", {"tWorkHRH", "tWP", "tRP", "tCachePre", "j1Dr", "tClusterM", "tWorktBlkAlc", "j2"}},
    {"disks", {"tDiskQ", "tDQCmp", "tAhci"}},
};

const char* stageOf(const std::string& task)
{
    for (const Stage& stage : kStages) {
        for (const char* prefix : stage.prefixes) {
            if (task.starts_with(prefix)) {
                return stage.name;
            }
        }
    }
    return task.starts_with("tIdleMon") ? nullptr : "other";
}

// Processor time per command between two readings: by stage, and the
// busiest tasks by name.
struct CpuPerCommand {
    std::map<std::string, double> stages;
    std::vector<std::pair<std::string, double>> busiest;
};

constexpr size_t kBusiestTasks = 6;

CpuPerCommand cpuPerCommand(const TaskTimes& before, const TaskTimes& after, UINT64 commands)
{
    CpuPerCommand cpu;
    for (const auto& [task, us] : after) {
        const char* stage = stageOf(task);
        if (stage == nullptr) {
            continue;
        }
        const auto earlier = before.find(task);
        const UINT64 spent = us - (earlier != before.end() ? std::min(earlier->second, us) : 0);
        const double share = double(spent) / double(std::max<UINT64>(commands, 1));
        cpu.stages[stage] += share;
        cpu.busiest.emplace_back(task, share);
    }
    std::sort(cpu.busiest.begin(), cpu.busiest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    cpu.busiest.resize(std::min(cpu.busiest.size(), kBusiestTasks));
    return cpu;
}

// The unit, booted once for the run, a host enumerated on its cable in
// asynchronous mode, and the raw files beside its images.
class Unit {
public:
    Unit()
    {
        mReady = mUnit.booted() && ported() && asynchronous() &&
                 mUnit.appliance().typeUntilReplyHolds("ixo monitor 1", {"sec:", "OneAtTime="}, {" sync=0 "},
                                                       &mUnit.why()) &&
                 journalSized() && capacityRead();
    }
    ~Unit()
    {
        for (const int fd : mRaw) {
            ::close(fd);
        }
    }

    bool ready() const { return mReady; }
    const std::string& why() { return mUnit.why(); }
    host::BotInitiator& bot() { return *mBot; }
    TimedPort& port() { return *mPort; }
    host::UsbTransferPort& plainPort() { return mUnit.usb(); }
    UINT64 journalBytes() const { return mJournalBytes; }
    UINT64 lastLba() const { return mLastLba; }

    // The console's text from `first` to the end of `last` of `line`'s
    // reply, or empty when they do not come.
    std::string ask(const std::string& line, const char* first, const char* last)
    {
        return mUnit.ask(line, first, last);
    }

    // An ixo command's reply: from its announcement to the request
    // thread's trace once the command has returned (the kernel shell's
    // value line may come before the reply).
    std::string askIxo(const std::string& command)
    {
        const std::string name = command.substr(0, command.find(' '));
        return ask("ixo " + command, ("Executing command '" + name + "'").c_str(), "Diags-Collect: tt=");
    }

    TaskTimes taskTimes()
    {
        static const std::regex line(
            R"(task (.*)\t \(0x[0-9a-fA-F]+\) has been on-proc for 0x[0-9a-fA-F]+ clocks \((\d+) us\))");
        const std::string reply = ask("onProcTimeShowAll", "has been on-proc for", "Total on-proc time =");
        TaskTimes times;
        for (auto it = std::sregex_iterator(reply.begin(), reply.end(), line); it != std::sregex_iterator(); ++it) {
            times[(*it)[1].str()] = std::stoull((*it)[2].str());
        }
        return times;
    }

    // The zones the CAT maps these LBAs of LUN 0 to.
    std::set<UINT32> zonesOf(const std::vector<UINT64>& lbas)
    {
        static const std::regex mapped(R"(using cluster at zone (\d+) )");
        std::set<UINT32> zones;
        for (const UINT64 lba : lbas) {
            const std::string reply = askIxo("dumpclt 0 " + std::to_string(lba) + " 1");
            std::smatch found;
            if (std::regex_search(reply, found, mapped)) {
                zones.insert(UINT32(std::stoul(found[1].str())));
            }
        }
        return zones;
    }

    // Waits until the write journal has written everything back.
    void drainJournal() { (void)askIxo("j1Drain"); }

    // The host's dirty pages of the folder written out, so that a timed
    // part does not pay for the writes of the one before (images and raw
    // files alike end in the host's page cache).
    void settleHostCache() const
    {
        const int fd = ::open(mUnit.state().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            (void)syncfs(fd);
            ::close(fd);
        }
    }

    // The four raw files, made once: fresh, sparse, of the image size.
    const std::vector<int>& rawFiles()
    {
        for (int i = int(mRaw.size()); i < kDisks; ++i) {
            const std::string path = (mUnit.state() / ("raw" + std::to_string(i) + ".img")).string();
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ftruncate(fd, off_t(zelko::launcher::kDefaultDiskBytes)) != 0) {
                break;
            }
            mRaw.push_back(fd);
        }
        return mRaw;
    }

    // Sequential host bytes written from LBA 0 (the span the reads use),
    // and each raw file's written bytes from offset 0.
    UINT64 writtenSpan = 0;
    UINT64 rawWritten = 0;

private:
    // The host's port timed, the initiator over it.
    bool ported()
    {
        const host::UsbDeviceInfo& info = mUnit.info();
        mPort = std::make_unique<TimedPort>(mUnit.usb());
        mBot = std::make_unique<host::BotInitiator>(*mPort, info.bulkOut.address, info.bulkIn.address, info.interface);
        return true;
    }

    // Writes acknowledged from the journal, whatever the unit would choose.
    bool asynchronous() { return !askIxo("synchronous off").empty(); }

    // The journal memory's size from its buffer counts, as the unit reports
    // them.
    bool journalSized()
    {
        const std::string reply = askIxo("j1info");
        std::smatch bulk;
        std::smatch trans;
        if (!std::regex_search(reply, bulk, std::regex(R"(TOTAL_BULK_BUFFERS\s*=\s*(\d+))")) ||
            !std::regex_search(reply, trans, std::regex(R"(TOTAL_TRANS_BUFFERS\s*=\s*(\d+))"))) {
            mUnit.why() = "no journal sizes in: " + reply;
            return false;
        }
        mJournalBytes =
            (std::stoull(bulk[1].str()) * bulkBufSectors + std::stoull(trans[1].str()) * transBufSectors) * kBlockBytes;
        return true;
    }

    bool capacityRead()
    {
        UINT32 last = 0;
        UINT32 blockBytes = 0;
        if (!mBot->readCapacity10(0, &last, &blockBytes).good() || blockBytes != kBlockBytes) {
            mUnit.why() = "LUN 0's capacity did not read";
            return false;
        }
        mLastLba = last;
        return true;
    }

    benchusb::BootedUsbUnit mUnit;
    std::unique_ptr<TimedPort> mPort;
    std::unique_ptr<host::BotInitiator> mBot;
    std::vector<int> mRaw;
    UINT64 mJournalBytes = 0;
    UINT64 mLastLba = 0;
    bool mReady = false;
};

// What each measurement found, for the JSON line.
struct Result {
    double seconds = 0;
    double units = 0; // bytes or commands
    bool rate = true; // MB/s, else operations per second
    TimedPort::Phases phases;
    CpuPerCommand cpu;
};

struct Report {
    std::map<std::string, Result> results;
    std::set<UINT32> seqZones;
    std::set<UINT32> randomZones;
    UINT64 journalBytes = 0;
    std::string running; // the family being measured
};

// Kept past the static destructors: the JSON line is printed at exit.
Report& report()
{
    static Report* const r = new Report;
    return *r;
}

std::string jsonNumber(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Names and numbers as a JSON object, in their order.
template <typename Pairs>
std::string jsonObject(const Pairs& pairs)
{
    std::string text;
    for (const auto& [name, value] : pairs) {
        text += (text.empty() ? "{\"" : ",\"") + name + "\":" + jsonNumber(value);
    }
    return text.empty() ? "{}" : text + "}";
}

std::string jsonZones(const std::set<UINT32>& zones)
{
    std::string text = "[";
    for (const UINT32 zone : zones) {
        text += (text.size() > 1 ? "," : "") + std::to_string(zone);
    }
    return text + "]";
}

const char* const kMeasured[] = {"BM_SystemSeqWrite512K", "BM_SystemSeqRead1M", "BM_SystemRandomWrite4K",
                                 "BM_SystemRandomRead4K"};

// One JSON line: rates, ratios to the raw equivalents, the target, the
// zones, and where the time goes.
void printJson()
{
    const Report& r = report();
    const auto rateOf = [](const Result& result) {
        return result.seconds > 0 ? result.units / result.seconds / (result.rate ? 1e6 : 1) : 0;
    };
    std::string json = "{\"journalBytes\":" + std::to_string(r.journalBytes);
    for (const char* name : kMeasured) {
        const auto measured = r.results.find(name);
        const auto raw = r.results.find(std::string(name) + benchratio::kBaselineSuffix);
        if (measured == r.results.end() || raw == r.results.end()) {
            continue;
        }
        const Result& m = measured->second;
        const double share = rateOf(raw->second) > 0 ? rateOf(m) / rateOf(raw->second) : 0;
        const double commands = double(std::max<UINT64>(m.phases.commands, 1));
        json += ",\"" + std::string(name) + "\":{\"" + (m.rate ? "MBps" : "IOPS") + "\":" + jsonNumber(rateOf(m)) +
                ",\"raw\":" + jsonNumber(rateOf(raw->second)) + ",\"ofRaw\":" + jsonNumber(share) +
                ",\"hostPhasesUs\":{\"cbw\":" + jsonNumber(m.phases.cbw * 1e6 / commands) +
                ",\"data\":" + jsonNumber(m.phases.data * 1e6 / commands) +
                ",\"csw\":" + jsonNumber(m.phases.csw * 1e6 / commands) +
                "},\"cpuUsPerCommand\":" + jsonObject(m.cpu.stages) +
                ",\"busiestTasksUsPerCommand\":" + jsonObject(m.cpu.busiest) + "}";
        if (name == kMeasured[0]) {
            json += ",\"seqWriteTarget\":{\"ofRaw\":" + jsonNumber(kSeqWriteTargetPercent / 100) +
                    ",\"met\":" + (share * 100 >= kSeqWriteTargetPercent ? "true" : "false") + "}";
        }
    }
    // One command's round trip as it goes further in: endpoint 0 alone,
    // answered in the kernel, through the process without a disk, and with
    // the disks.
    std::vector<std::pair<std::string, double>> trips;
    for (const char* probe : {"BM_SystemProbeControl", "BM_SystemProbeTestUnitReady", "BM_SystemProbeUnmappedRead4K",
                              "BM_SystemRandomRead4K", "BM_SystemRandomWrite4K"}) {
        const auto found = r.results.find(probe);
        if (found != r.results.end() && found->second.units > 0) {
            trips.emplace_back(probe, found->second.seconds * 1e6 / found->second.units);
        }
    }
    json += ",\"roundTripUs\":" + jsonObject(trips);
    json += ",\"zones\":{\"sequential\":" + jsonZones(r.seqZones) + ",\"random\":" + jsonZones(r.randomZones) + "}}";
    std::printf("%s\n", json.c_str());
    std::fflush(stdout);
}

Unit* unitFor(benchmark::State& state)
{
    static Unit* unit = new Unit;
    // Powered off before the test library's own objects go at exit; the
    // JSON line (registered later, so run first) after the table.
    [[maybe_unused]] static const int atExit = std::atexit([] { delete unit; });
    [[maybe_unused]] static const int json = std::atexit(printJson);
    if (!unit->ready()) {
        state.SkipWithError(("the unit did not come up: " + unit->why()).c_str());
        return nullptr;
    }
    report().journalBytes = unit->journalBytes();
    return unit;
}

// The timed part of the sequential runs: one journal memory per scale step.
UINT64 sequentialBytes(const Unit& unit)
{
    return unit.journalBytes() * UINT64(scale()) / kRawChunkBytes * kRawChunkBytes;
}

std::vector<UINT8> randomBytes(size_t size)
{
    std::vector<UINT8> data(size);
    std::mt19937 random(53);
    std::generate(data.begin(), data.end(), [&] { return UINT8(random()); });
    return data;
}

// Sequential commands of `bytes` each over [lba, lba + total): false, said
// to `state`, when one fails.
bool sequential(benchmark::State& state, host::BotInitiator& bot, bool write, UINT64 lba, UINT64 total, UINT32 bytes)
{
    static std::vector<UINT8> data = randomBytes(kSeqReadBytes);
    const UINT16 blocks = UINT16(bytes / kBlockBytes);
    for (UINT64 done = 0; done < total; done += bytes, lba += blocks) {
        const host::BotStatus status =
            write ? bot.write10(0, UINT32(lba), blocks, data.data()) : bot.read10(0, UINT32(lba), blocks, data.data());
        if (!status.good()) {
            state.SkipWithError(("a command failed at LBA " + std::to_string(lba)).c_str());
            return false;
        }
    }
    return true;
}

// One measured run of the unit: its host phases and its tasks' processor
// time by stage are kept with its time.
template <typename Run>
void measured(benchmark::State& state, Unit& unit, double units, bool rate, Run run)
{
    unit.settleHostCache();
    const TaskTimes before = unit.taskTimes();
    (void)unit.port().take();
    const Clock::time_point start = Clock::now();
    if (!run()) {
        return;
    }
    const double seconds = secondsSince(start);
    Result result{seconds, units, rate, unit.port().take(), {}};
    const TaskTimes after = unit.taskTimes();
    // Without both readings the stages would show whole lifetimes.
    if (!before.empty() && !after.empty()) {
        // A control transfer is no bulk-only command: each of the units is one.
        result.cpu = cpuPerCommand(before, after, result.phases.commands != 0 ? result.phases.commands : UINT64(units));
    }
    report().results[report().running] = result;
    state.SetIterationTime(seconds);
}

void rawKept(benchmark::State& state, double seconds, double units, bool rate)
{
    report().results[report().running] = Result{seconds, units, rate, {}, {}};
    state.SetIterationTime(seconds);
}

// The sequential writes' span: a first journal memory, untimed, then the
// timed part, from LBA 0 on.
void seqWrite(benchmark::State& state, Unit& unit)
{
    const UINT64 journal = unit.journalBytes() / kSeqWriteBytes * kSeqWriteBytes;
    const UINT64 timed = sequentialBytes(unit);
    host::BotInitiator& bot = unit.bot();
    for (auto _ : state) {
        if (!sequential(state, bot, true, 0, journal, kSeqWriteBytes)) {
            return;
        }
        measured(state, unit, double(timed), true,
                 [&] { return sequential(state, bot, true, journal / kBlockBytes, timed, kSeqWriteBytes); });
    }
    unit.writtenSpan = journal + timed;
    std::vector<UINT64> lbas;
    for (int i = 0; i < kZoneSamples; ++i) {
        lbas.push_back(unit.writtenSpan / kBlockBytes * UINT64(i) / kZoneSamples);
    }
    unit.drainJournal();
    report().seqZones = unit.zonesOf(lbas);
    state.counters["MB/s"] = benchmark::Counter(double(timed) / 1e6, benchmark::Counter::kIsRate);
}

// Four threads, one file each, `bytes` each in 1 MiB calls from offset 0.
double rawParallel(const std::vector<int>& files, UINT64 bytes, bool write)
{
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (const int fd : files) {
        threads.emplace_back([fd, bytes, write] {
            std::vector<UINT8> data = randomBytes(kRawChunkBytes);
            for (UINT64 at = 0; at < bytes; at += kRawChunkBytes) {
                const ssize_t n = write ? pwrite(fd, data.data(), kRawChunkBytes, off_t(at))
                                        : pread(fd, data.data(), kRawChunkBytes, off_t(at));
                if (n != ssize_t(kRawChunkBytes)) {
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return secondsSince(start);
}

void seqRaw(benchmark::State& state, Unit& unit, bool write)
{
    const std::vector<int>& files = unit.rawFiles();
    if (files.size() != size_t(kDisks)) {
        state.SkipWithError("the raw files could not be made");
        return;
    }
    const UINT64 perFile = sequentialBytes(unit) / kDisks;
    for (auto _ : state) {
        unit.settleHostCache();
        rawKept(state, rawParallel(files, perFile, write), double(perFile * kDisks), true);
    }
    unit.rawWritten = std::max(unit.rawWritten, perFile);
    state.counters["MB/s"] = benchmark::Counter(double(perFile * kDisks) / 1e6, benchmark::Counter::kIsRate);
}

// A span to read or write at random: the sequential writes' (made first
// when they have not run), in 4 KiB units.
UINT64 randomUnits(benchmark::State& state, Unit& unit)
{
    if (unit.writtenSpan == 0) {
        const UINT64 bytes = sequentialBytes(unit);
        if (!sequential(state, unit.bot(), true, 0, bytes, kSeqWriteBytes)) {
            return 0;
        }
        unit.writtenSpan = bytes;
    }
    return unit.writtenSpan / kRandomBytes;
}

void seqRead(benchmark::State& state, Unit& unit)
{
    if (randomUnits(state, unit) == 0) {
        return;
    }
    const UINT64 bytes = std::min(sequentialBytes(unit), unit.writtenSpan) / kSeqReadBytes * kSeqReadBytes;
    unit.drainJournal();
    for (auto _ : state) {
        measured(state, unit, double(bytes), true,
                 [&] { return sequential(state, unit.bot(), false, 0, bytes, kSeqReadBytes); });
    }
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}

int randomCommands() { return kRandomCommands * scale(); }

void randomUnit(benchmark::State& state, Unit& unit, bool write)
{
    const UINT64 units = randomUnits(state, unit);
    if (units == 0) {
        return;
    }
    static std::vector<UINT8> data = randomBytes(kRandomBytes);
    std::mt19937_64 random(write ? 1 : 2);
    std::vector<UINT64> lbas;
    for (int i = 0; i < randomCommands(); ++i) {
        lbas.push_back(random() % units * (kRandomBytes / kBlockBytes));
    }
    // Reads find the blocks on the disks, not in the journal.
    unit.drainJournal();
    const UINT16 blocks = UINT16(kRandomBytes / kBlockBytes);
    host::BotInitiator& bot = unit.bot();
    for (auto _ : state) {
        measured(state, unit, double(lbas.size()), false, [&] {
            for (const UINT64 lba : lbas) {
                const host::BotStatus status = write ? bot.write10(0, UINT32(lba), blocks, data.data())
                                                     : bot.read10(0, UINT32(lba), blocks, data.data());
                if (!status.good()) {
                    state.SkipWithError(("a command failed at LBA " + std::to_string(lba)).c_str());
                    return false;
                }
            }
            return true;
        });
    }
    state.counters["IOPS"] = benchmark::Counter(double(lbas.size()), benchmark::Counter::kIsRate);
    if (write) {
        unit.drainJournal();
        lbas.resize(std::min<size_t>(lbas.size(), kZoneSamples));
        report().randomZones = unit.zonesOf(lbas);
    }
}

void randomRaw(benchmark::State& state, Unit& unit, bool write)
{
    const std::vector<int>& files = unit.rawFiles();
    if (files.empty()) {
        state.SkipWithError("the raw files could not be made");
        return;
    }
    if (unit.rawWritten == 0) {
        unit.rawWritten = sequentialBytes(unit) / kDisks;
        (void)rawParallel(files, unit.rawWritten, true);
    }
    std::vector<UINT8> data = randomBytes(kRandomBytes);
    std::mt19937_64 random(write ? 1 : 2);
    const UINT64 units = unit.rawWritten / kRandomBytes;
    std::vector<off_t> offsets;
    for (int i = 0; i < randomCommands(); ++i) {
        offsets.push_back(off_t(random() % units * kRandomBytes));
    }
    for (auto _ : state) {
        unit.settleHostCache();
        const Clock::time_point start = Clock::now();
        for (const off_t at : offsets) {
            const ssize_t n = write ? pwrite(files[0], data.data(), kRandomBytes, at)
                                    : pread(files[0], data.data(), kRandomBytes, at);
            if (n != ssize_t(kRandomBytes)) {
                state.SkipWithError("a raw call failed");
                return;
            }
        }
        rawKept(state, secondsSince(start), double(offsets.size()), false);
    }
    state.counters["IOPS"] = benchmark::Counter(double(offsets.size()), benchmark::Counter::kIsRate);
}

// The probes, each stopping one layer further in: a control transfer (the
// cable, the controller model, its driver's interrupt task and the target
// layer), TEST UNIT READY (a CBW and a CSW through the mass-storage
// function, answered in the kernel), and a 4 KiB read of blocks never
// written (the ring to the process and its host request path, no disk).
void probe(benchmark::State& state, Unit& unit, const std::function<bool()>& command)
{
    for (auto _ : state) {
        measured(state, unit, kProbeCommands, false, [&] {
            for (int i = 0; i < kProbeCommands; ++i) {
                if (!command()) {
                    state.SkipWithError("a probe command failed");
                    return false;
                }
            }
            return true;
        });
    }
    state.counters["cmd/s"] = benchmark::Counter(kProbeCommands, benchmark::Counter::kIsRate);
}

void probeControl(benchmark::State& state, Unit& unit)
{
    // GET_STATUS of the device.
    const host::UsbSetup getStatus{host::kUsbDirIn, 0, 0, 0, 2};
    UINT8 status[2];
    probe(state, unit, [&] { return unit.plainPort().control(getStatus, status).result == host::UsbResult::Ok; });
}

void probeTestUnitReady(benchmark::State& state, Unit& unit)
{
    // Its status aside (the first after the host plugs in reports a unit
    // attention): the round trip is what is measured.
    probe(state, unit, [&] { return unit.bot().testUnitReady(0).fault == host::BotFault::None; });
}

void probeUnmappedRead(benchmark::State& state, Unit& unit)
{
    // Past everything written: the second half of the LUN.
    const UINT32 lba = UINT32(std::min<UINT64>(unit.lastLba() / 2, 0xFFFFFFFFu - 8) / 8 * 8);
    std::vector<UINT8> data(kRandomBytes);
    probe(state, unit,
          [&] { return unit.bot().read10(0, lba, UINT16(kRandomBytes / kBlockBytes), data.data()).good(); });
}

struct Family {
    const char* name;
    void (*run)(benchmark::State&, Unit&);
};

const Family kFamilies[] = {
    {"BM_SystemSeqWrite512K", seqWrite},
    {"BM_SystemSeqWrite512K_Baseline", [](benchmark::State& s, Unit& u) { seqRaw(s, u, true); }},
    {"BM_SystemSeqRead1M", seqRead},
    {"BM_SystemSeqRead1M_Baseline", [](benchmark::State& s, Unit& u) { seqRaw(s, u, false); }},
    {"BM_SystemRandomWrite4K", [](benchmark::State& s, Unit& u) { randomUnit(s, u, true); }},
    {"BM_SystemRandomWrite4K_Baseline", [](benchmark::State& s, Unit& u) { randomRaw(s, u, true); }},
    {"BM_SystemRandomRead4K", [](benchmark::State& s, Unit& u) { randomUnit(s, u, false); }},
    {"BM_SystemRandomRead4K_Baseline", [](benchmark::State& s, Unit& u) { randomRaw(s, u, false); }},
    {"BM_SystemProbeControl", probeControl},
    {"BM_SystemProbeTestUnitReady", probeTestUnitReady},
    {"BM_SystemProbeUnmappedRead4K", probeUnmappedRead},
};

const bool kRegistered = [] {
    // Only the sequential writes have a target; the others are reported.
    benchratio::setTarget(kFamilies[0].name, benchratio::atLeastPercent(kSeqWriteTargetPercent, "4 threads' pwrite"));
    for (const Family& family : kFamilies) {
        benchmark::RegisterBenchmark(family.name,
                                     [family](benchmark::State& state) {
                                         Unit* unit = unitFor(state);
                                         if (unit != nullptr) {
                                             report().running = family.name;
                                             family.run(state, *unit);
                                         }
                                     })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
