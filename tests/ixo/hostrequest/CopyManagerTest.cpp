// The copy thread on a loaded pack with the harness's two LUNs: copies go
// in through the journal's intake as a handler thread hands them over and
// are answered by tCPM; what they wrote is read back through the CAT and
// the zones.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/qvAtomic.h"
#include "ixo/hostrequest/CopyManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/RangeInterlockRange.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/cat/CatHostWriteSupport.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/hostrequest/XcopyListSupport.h"
#include "tests/ixo/writejournal/JournalOnPack.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestHostRequest.h"
#include "tests/support/ThreadRunner.h"

namespace {

using hostwrite::kClusterSectors;
using hostwrite::kLun;
using journalonpack::onPack;
using testwait::eventually;

constexpr int kHandlerPriority = 120;
// What the destinations held before a copy.
constexpr UINT8 kBefore = 0xA5;

// A sector's value by where it lies, so that a misplaced sector shows.
UINT8 sourceValue(UINT64 lba) { return static_cast<UINT8>((lba * 13 + lba / 251 + 1) | 1); }

void writeLun(UINT64 lba, UINT32 sectors, UINT8 (*value)(UINT64))
{
    constexpr UINT32 kChunk = 512;
    for (UINT32 done = 0; done < sectors; done += kChunk) {
        std::vector<UINT8> values;
        for (UINT32 i = done; i < std::min(sectors, done + kChunk); ++i) {
            values.push_back(value(lba + i));
        }
        ASSERT_EQ(hostwrite::lockAndWrite(lba + done, values).value, StatusCode::Success);
    }
}

void fillLun(UINT64 lba, UINT32 sectors)
{
    writeLun(lba, sectors, [](UINT64) { return kBefore; });
}

// One value per sector, as the zones hold them behind the CAT; whole
// clusters.
std::vector<UINT8> readLun(UINT64 lba, UINT32 sectors)
{
    std::vector<UINT8> values;
    for (UINT64 cluster = lba / kClusterSectors; cluster < (lba + sectors) / kClusterSectors; ++cluster) {
        const std::vector<UINT8> part = hostwrite::clusterValues(cluster);
        values.insert(values.end(), part.begin(), part.end());
    }
    return values;
}

std::vector<UINT8> expected(UINT64 lba, UINT32 sectors, UINT8 (*value)(UINT64))
{
    std::vector<UINT8> values;
    for (UINT64 s = lba; s < lba + sectors; ++s) {
        values.push_back(value(s));
    }
    return values;
}

struct Copy {
    UINT64 source;
    UINT64 destination;
    UINT16 blocks;
    UINT8 sourceLun = kLun;
    UINT8 destinationLun = kLun;
};

// The list fills the one sector of the transport's store.
constexpr size_t kListTail = 512 - (16 + 64 + 28);

// A test's request whose answer may first run a test's own step, on the
// thread that answers it.
class CopyRequest : public TestHostRequest {
public:
    using TestHostRequest::TestHostRequest;

    void protoResponse() override
    {
        if (onAnswer) {
            onAnswer();
        }
        TestHostRequest::protoResponse();
    }

    std::function<void()> onAnswer;
};

// The EXTENDED COPY as a transport hands it over once admitted: its
// parameter list is the data of its write store, which the copy thread
// gives back with its answer.
class CopyCommand {
public:
    CopyCommand(testrequest::Log& log, const Copy& copy)
        : list(xcopylist::listOf(
              {64, copy.sourceLun, copy.destinationLun, 0, 1, copy.blocks, copy.source, copy.destination}, kListTail)),
          request(log)
    {
        request.fill(ClientRequest::WRITER | ClientRequest::XCOPY, copy.destinationLun, copy.destination, copy.blocks);
        request.writeStore = new DataStore(list.data(), list.size(), DataStore::Normal);
        // As admission leaves it: the last request of its command, counted in flight.
        request.flags |= ClientRequest::LAST | ClientRequest::HRM_IO;
        qvAtomicInc32(&HRManager::GetInstance()->inFlightIOs);
    }
    ~CopyCommand()
    {
        if (request.writeStore != nullptr) {
            request.writeStore->DecRef();
        }
    }
    CopyCommand(const CopyCommand&) = delete;
    CopyCommand& operator=(const CopyCommand&) = delete;

    bool Answered() const { return (request.flags & ClientRequest::ACKED) != 0; }

    std::vector<UINT8> list;
    CopyRequest request;
};

using Commands = std::vector<std::unique_ptr<CopyCommand>>;

// The copies taken in one after another on a handler thread; the intake's
// own answer for each.
std::vector<StatusCode::Code> takeIn(Commands& commands)
{
    std::vector<StatusCode::Code> taken;
    threadtest::runOnThread("tHRH", kHandlerPriority, [&] {
        for (auto& command : commands) {
            // The handler thread takes the request over from the transport.
            command->request.iot.mThreadID = vx::taskIdSelf();
            taken.push_back(WriteJournal::GetInstance()->ProcessHostXcopy(command->request).value);
        }
    });
    return taken;
}

Commands commandsFor(const std::vector<Copy>& copies)
{
    static testrequest::Log log;
    Commands commands;
    for (const Copy& copy : copies) {
        commands.push_back(std::make_unique<CopyCommand>(log, copy));
    }
    return commands;
}

bool allAnswered(const Commands& commands)
{
    for (const auto& command : commands) {
        if (!command->Answered()) {
            return false;
        }
    }
    return true;
}

// Once the copy thread is idle again: nothing queued, nothing counted.
void expectIdle()
{
    EXPECT_TRUE(eventually([] { return CopyManager::GetInstance()->UnprocessedCapacity() == 0; }));
    const consoletest::Run run = consoletest::run({"copymanager"});
    EXPECT_EQ(run.result, 0);
    for (const char* line : {"Advertised CPM Queue depth  : 32\n", "Actual CPM Queue depth      : 64\n",
                             "Number of message queued    : 0\n", "UnprocessedCapacity = 0 sectors\n",
                             "Currently processing: #Req=0x0 startLBA=0x", "CopyManager Main loop timings: \n"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
    }
}

UINT32 flushes() { return WriteJournal::GetInstance()->j1FlushPerfAccumulator.mSamples; }

// A copy of 10,000 blocks takes three streams (4,608, 4,608 and 784
// blocks) and is answered after the last; the three contiguous copies
// queued meanwhile, from unrelated sources, do not follow on from it, wait
// for it, and then share one stream. Every destination reads back its
// source, which is unchanged, and the blocks around the destinations keep
// what they held.
TEST(CopyManager, StreamsMergeContiguousDestinationsAndSplitLongCopies)
{
    onPack([] {
        constexpr UINT64 kLongSource = 0x10000;
        constexpr UINT64 kLongDestination = 0x40000;
        constexpr UINT16 kLong = 10000;
        constexpr UINT64 kDestination = 0x60000;
        const std::vector<Copy> copies = {
            {kLongSource, kLongDestination, kLong},
            {0x30000, kDestination, 16},
            {0x20000, kDestination + 16, 16},
            {0x38000, kDestination + 32, 16},
        };
        // What every sector around the destinations and at the sources must read.
        std::map<UINT64, UINT8> model;
        for (const Copy& copy : copies) {
            ASSERT_NO_FATAL_FAILURE(writeLun(copy.source, copy.blocks, sourceValue));
            ASSERT_NO_FATAL_FAILURE(fillLun(copy.destination - kClusterSectors, copy.blocks + 2 * kClusterSectors));
            for (UINT64 s = copy.destination - kClusterSectors; s < copy.destination + copy.blocks + kClusterSectors;
                 ++s) {
                model.emplace(s, kBefore);
            }
        }
        for (const Copy& copy : copies) {
            for (UINT32 i = 0; i < copy.blocks; ++i) {
                model[copy.source + i] = sourceValue(copy.source + i);
                model[copy.destination + i] = sourceValue(copy.source + i);
            }
        }
        const UINT32 flushesBefore = flushes();
        Commands commands = commandsFor(copies);
        // The console prints the status all the while the copy thread
        // gathers, writes and frees the copies.
        std::atomic<bool> copied{false};
        threadtest::Runner console("tConsole", kHandlerPriority, [&] {
            while (!copied) {
                std::ostringstream out;
                CopyManager::GetInstance()->Dump(out, false);
                CopyManager::GetInstance()->PerfInfo(out, false, false);
                ASSERT_NE(out.str().find("Currently processing:"), std::string::npos);
            }
        });
        for (const StatusCode::Code taken : takeIn(commands)) {
            EXPECT_EQ(taken, StatusCode::Success);
        }
        const bool answered = eventually([&] { return allAnswered(commands); });
        copied = true;
        console.Join();
        ASSERT_TRUE(answered);
        // Three streams for the long copy, one for the three short ones.
        EXPECT_EQ(flushes() - flushesBefore, 4u);
        for (const auto& command : commands) {
            EXPECT_EQ(command->request.status.value, StatusCode::Success);
            EXPECT_EQ(command->request.writeStore, nullptr);
            EXPECT_EQ(command->request.pCto, nullptr);
        }
        UINT64 mismatches = 0;
        for (auto at = model.begin(); at != model.end(); at = model.upper_bound(at->first | (kClusterSectors - 1))) {
            const UINT64 cluster = at->first & ~(kClusterSectors - 1);
            const std::vector<UINT8> read = readLun(cluster, kClusterSectors);
            for (UINT64 s = 0; s < kClusterSectors; ++s) {
                const auto wanted = model.find(cluster + s);
                if (wanted != model.end() && wanted->second != read[s] && ++mismatches <= 8) {
                    ADD_FAILURE() << "sector 0x" << std::hex << cluster + s << " reads 0x" << int{read[s]} << ", not 0x"
                                  << int{wanted->second};
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
        expectIdle();
    });
}

// An error injection point armed or disarmed from the console; a disarm
// with `count` lets the point fire that many more times first.
bool apiError(const char* module, const char* command, const char* point, const char* count = nullptr)
{
    std::vector<std::string> words = {"apiError", module, command, point};
    if (count != nullptr) {
        words.insert(words.end(), {"after", count});
    }
    return consoletest::run(words).result == 0;
}

// A source the cache cannot fill, or clusters the CAT cannot give, fail
// the stream: every copy of it is answered with that status and gives
// back its write store; no destination changes, and the copy thread takes
// new copies after it.
TEST(CopyManager, AFailedStreamAnswersEveryCopyOfIt)
{
    onPack([] {
        constexpr UINT64 kDestination = 0x60000;
        const std::vector<Copy> copies = {
            {0x30000, kDestination, 16},
            {0x20000, kDestination + 16, 16},
            {0x38000, kDestination + 32, 16},
        };
        ASSERT_NO_FATAL_FAILURE(fillLun(kDestination, 48));
        const struct {
            const char* module;
            const char* point;
        } failures[] = {{"clt", "ClusterRangeGet.OOR"}, {"catm", "ClusterRangeAllocate.OOR"}};
        for (const auto& failure : failures) {
            SCOPED_TRACE(failure.point);
            ASSERT_TRUE(apiError(failure.module, "enable", failure.point));
            Commands commands = commandsFor(copies);
            for (const StatusCode::Code taken : takeIn(commands)) {
                EXPECT_EQ(taken, StatusCode::Success);
            }
            const bool answered = eventually([&] { return allAnswered(commands); });
            ASSERT_TRUE(apiError(failure.module, "disable", failure.point));
            ASSERT_TRUE(answered);
            for (const auto& command : commands) {
                EXPECT_EQ(command->request.status.value, StatusCode::CATM_LBAOutOfRange);
                EXPECT_EQ(command->request.writeStore, nullptr);
            }
            EXPECT_EQ(readLun(kDestination, 48), std::vector<UINT8>(48, kBefore));
        }

        ASSERT_NO_FATAL_FAILURE(writeLun(0x30000, 16, sourceValue));
        Commands again = commandsFor({copies[0]});
        EXPECT_EQ(takeIn(again)[0], StatusCode::Success);
        ASSERT_TRUE(eventually([&] { return allAnswered(again); }));
        EXPECT_EQ(again[0]->request.status.value, StatusCode::Success);
        EXPECT_EQ(readLun(kDestination, 16), expected(0x30000, 16, sourceValue));
        expectIdle();
    });
}

struct Refused {
    const char* name;
    Copy copy;
    StatusCode::Code status;
};

// What the host names is tested before anything is locked: both halves in
// a LUN of the CAT, and a destination of whole clusters (the copy is laid
// from a cluster's start). A refused copy is answered by the intake and
// changes nothing.
TEST(CopyManager, CopiesOutsideTheLunsOrOffClustersAreRefused)
{
    onPack([] {
        constexpr UINT64 kDestination = 0x60000;
        const UINT64 lunMaxLba = cltload::table().GetMaxLbaSupported(kLun);
        const UINT64 beyondLun = lunMaxLba + 0x100000;
        ASSERT_NO_FATAL_FAILURE(fillLun(kDestination - kClusterSectors, 48));
        const Refused cases[] = {
            {"source past its LUN", {beyondLun, kDestination, 16}, StatusCode::CATM_LBAOutOfRange},
            {"destination past its LUN", {0x30000, beyondLun, 16}, StatusCode::CATM_LBAOutOfRange},
            {"source ending past its LUN", {lunMaxLba - 7, kDestination, 16}, StatusCode::CATM_LBAOutOfRange},
            {"destination ending past its LUN", {0x30000, lunMaxLba - 7, 16}, StatusCode::CATM_LBAOutOfRange},
            {"source wrapping", {~UINT64{0} - 7, kDestination, 16}, StatusCode::CATM_LBAOutOfRange},
            {"LUN not made", {0x30000, kDestination, 16, 5}, StatusCode::InvalidLun},
            {"destination LUN past the table", {0x30000, kDestination, 16, kLun, 200}, StatusCode::InvalidLun},
            {"source LUN past the table", {0x30000, kDestination, 16, 200}, StatusCode::InvalidLun},
            {"destination off a cluster start", {0x30000, kDestination + 4, 16}, StatusCode::BadCommand},
            {"destination ending inside a cluster", {0x30000, kDestination, 12}, StatusCode::BadCommand},
        };
        for (const Refused& c : cases) {
            SCOPED_TRACE(c.name);
            Commands commands = commandsFor({c.copy});
            const StatusCode::Code taken = takeIn(commands)[0];
            EXPECT_EQ(taken, c.status);
            EXPECT_EQ(commands[0]->request.status.value, c.status);
            if (taken == StatusCode::Success) {
                // The copy thread's until it answers.
                EXPECT_TRUE(eventually([&] { return allAnswered(commands); }));
            }
        }
        EXPECT_EQ(readLun(kDestination - kClusterSectors, 48), std::vector<UINT8>(48, kBefore));
        expectIdle();
    });
}

// A copy longer than a stream whose first stream gets no clusters is not
// answered Success when its last stream is written: the host hears the
// failure, whatever the streams after it did.
TEST(CopyManager, ACopyOverSeveralStreamsAnswersTheFailureOfAny)
{
    onPack([] {
        constexpr UINT64 kSource = 0x10000;
        constexpr UINT64 kDestination = 0x40000;
        constexpr UINT16 kBlocks = 5000;
        ASSERT_NO_FATAL_FAILURE(writeLun(kSource, kBlocks, sourceValue));
        // One firing: the first stream's allocation alone fails.
        ASSERT_TRUE(apiError("catm", "enable", "ClusterRangeAllocate.OOR"));
        ASSERT_TRUE(apiError("catm", "disable", "ClusterRangeAllocate.OOR", "1"));
        Commands commands = commandsFor({{kSource, kDestination, kBlocks}});
        EXPECT_EQ(takeIn(commands)[0], StatusCode::Success);
        const bool answered = eventually([&] { return allAnswered(commands); });
        ASSERT_TRUE(apiError("catm", "disable", "ClusterRangeAllocate.OOR"));
        ASSERT_TRUE(answered);
        EXPECT_EQ(commands[0]->request.status.value, StatusCode::CATM_LBAOutOfRange);
        EXPECT_EQ(commands[0]->request.writeStore, nullptr);
        expectIdle();
    });
}

// A copy carried over to a second stream meets a failed source lookup of
// the copy that follows on from it: both are answered with the lookup's
// status, the blocks the first stream wrote stay, and the copy thread is
// idle afterwards.
TEST(CopyManager, ALookupFailureAfterACarriedCopyAnswersIt)
{
    onPack([] {
        constexpr UINT64 kDestination = 0x40000;
        const std::vector<Copy> copies = {
            {0x10000, kDestination, 4000},
            {0x20000, kDestination + 4000, 1000},
            {0x30000, kDestination + 5000, 16},
        };
        for (const Copy& copy : copies) {
            ASSERT_NO_FATAL_FAILURE(writeLun(copy.source, copy.blocks, sourceValue));
        }
        Commands commands = commandsFor(copies);
        // The first stream (4,608 blocks) answers the first copy alone; the
        // third copy's source fails when the second stream captures it.
        std::promise<void> answering;
        std::promise<void> armed;
        commands[0]->request.onAnswer = [&] {
            answering.set_value();
            armed.get_future().wait();
        };
        for (const StatusCode::Code taken : takeIn(commands)) {
            EXPECT_EQ(taken, StatusCode::Success);
        }
        answering.get_future().wait();
        ASSERT_TRUE(apiError("clt", "enable", "ClusterRangeGet.OOR"));
        armed.set_value();
        const bool answered = eventually([&] { return allAnswered(commands); });
        ASSERT_TRUE(apiError("clt", "disable", "ClusterRangeGet.OOR"));
        ASSERT_TRUE(answered);
        EXPECT_EQ(commands[0]->request.status.value, StatusCode::Success);
        for (size_t i = 1; i < commands.size(); ++i) {
            EXPECT_EQ(commands[i]->request.status.value, StatusCode::CATM_LBAOutOfRange);
            EXPECT_EQ(commands[i]->request.writeStore, nullptr);
        }
        // The first stream's 608 blocks of the second copy stay written.
        EXPECT_EQ(readLun(kDestination, 4608), [&] {
            std::vector<UINT8> wanted = expected(0x10000, 4000, sourceValue);
            const std::vector<UINT8> second = expected(0x20000, 608, sourceValue);
            wanted.insert(wanted.end(), second.begin(), second.end());
            return wanted;
        }());
        commands.clear();
        expectIdle();
    });
}

// A source off the cluster boundaries, partly never written, lands on its
// destination as the host reads it: zeros where nothing was written.
TEST(CopyManager, AnUnalignedPartlyUnmappedSourceIsCopiedAsItReads)
{
    onPack([] {
        constexpr UINT64 kSource = 0x90003;
        constexpr UINT64 kWritten = 0x90010;
        constexpr UINT64 kDestination = 0x40000;
        constexpr UINT16 kBlocks = 64;
        ASSERT_NO_FATAL_FAILURE(fillLun(kDestination, kBlocks));
        ASSERT_NO_FATAL_FAILURE(writeLun(kWritten, 16, sourceValue));
        Commands commands = commandsFor({{kSource, kDestination, kBlocks}});
        EXPECT_EQ(takeIn(commands)[0], StatusCode::Success);
        ASSERT_TRUE(eventually([&] { return allAnswered(commands); }));
        EXPECT_EQ(commands[0]->request.status.value, StatusCode::Success);
        std::vector<UINT8> wanted(kBlocks, 0);
        for (UINT64 s = kWritten; s < kWritten + 16; ++s) {
            wanted[s - kSource] = sourceValue(s);
        }
        EXPECT_EQ(readLun(kDestination, kBlocks), wanted);
        expectIdle();
    });
}

} // namespace
