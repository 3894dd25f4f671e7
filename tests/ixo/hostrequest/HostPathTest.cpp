// Host writes as a transport brings them, through the request manager's
// admission, the LUN groups' handlers, the journal, the dispatcher's write
// threads, the CAT and the zones, on a loaded pack: in synchronous mode a
// write is answered once it is written back, in asynchronous mode as the
// journal takes it; what was read back equal in the process is there again
// after a SIGKILL, with every write answered before the kill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/hostrequest/TopEnd.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1HarnessHost.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/TestHostRequest.h"

namespace {

using j1harness::HostWrite;
using testrequest::Event;

const std::vector<UINT32> kLuns{0, 1, 2, 3};

// A write that notes, when the host is answered, whether the journal still
// held it.
class NotedWrite : public TestHostRequest {
public:
    using TestHostRequest::TestHostRequest;

    void protoResponse() override
    {
        refsAtAnswer = getJ1RefCount();
        TestHostRequest::protoResponse();
    }

    UINT32 refsAtAnswer = ~0u;
};

// The seeded writes of 1 to 1024 sectors over the LUNs, without unmaps.
std::vector<HostWrite> writesOnly(UINT32 count)
{
    std::vector<HostWrite> writes;
    for (const HostWrite& write : j1harness::handlerWorkload(0, count, 0x4057, kLuns)) {
        if (!write.unmap) {
            writes.push_back(write);
        }
    }
    return writes;
}

// The host's side of the path: each write taken into the journal as a
// transport takes it, answered at once outside synchronous mode (and logged
// as acknowledged then), and handed to the request manager. The requests
// stay: a stage ends by SIGKILL.
class Host {
public:
    Host(const std::vector<HostWrite>& writes, const j1harness::WriteLog& acked) : mWrites(writes), mAcked(acked) {}

    NotedWrite* submit(UINT32 index)
    {
        const HostWrite& write = mWrites[index];
        auto* request = new NotedWrite(mLog);
        J1ReplayTag* tag = j1harness::takeIntoJournal(*WriteJournal::GetInstance()->pJ1MemoryPool, write,
                                                      j1harness::handlerSerial(0, index), *request);
        if (tag == nullptr) {
            return nullptr;
        }
        request->fill(ClientRequest::WRITER, write.lun, write.lba, write.sectors);
        mTags.push_back(j1harness::ackedWrite(write, j1harness::handlerSerial(0, index), *tag));
        if (!TopEnd::GetInstance()->SynchronousModeSet()) {
            request->status = StatusCode::Success;
            request->flags |= ClientRequest::RESP;
            mLog.record(*request, Event::EarlyResponse);
            mAcked.append(mTags.back());
        }
        EXPECT_TRUE(request->submit()) << "write " << index;
        return request;
    }

    // The synchronous write's answer: after write-back, with success; then
    // logged as acknowledged.
    void expectAnsweredWrittenBack(NotedWrite& request, UINT32 index, size_t answers)
    {
        ASSERT_TRUE(mLog.waitAnswered(answers)) << "write " << index;
        std::vector<testrequest::Seen> answersOf;
        for (const testrequest::Seen& seen : mLog.seen()) {
            if (seen.request == &request && seen.event != Event::Release) {
                answersOf.push_back(seen);
            }
        }
        ASSERT_EQ(answersOf.size(), 1u) << "write " << index;
        EXPECT_EQ(answersOf[0].event, Event::Response);
        EXPECT_EQ(answersOf[0].status.value, StatusCode::Success);
        EXPECT_EQ(request.refsAtAnswer, 0u) << "answered while the journal held it";
        mAcked.append(mTags[index]);
    }

    testrequest::Log& log() { return mLog; }

private:
    const std::vector<HostWrite>& mWrites;
    const j1harness::WriteLog& mAcked;
    testrequest::Log mLog;
    std::vector<j1harness::AckedWrite> mTags;
};

consoletest::Run userDataWrites(const char* verb)
{
    return consoletest::run({"apiError", "rm", verb, "rm.WriteUserData_1"});
}

TEST(HostPath, WritesOfEverySizeOverFourLunsReadBackAndOutliveAKill)
{
    constexpr UINT32 kSynchronous = 12;
    regionstack::Stages stages;
    const j1harness::WriteLog acked(stages.folder() + "/acknowledged");
    const std::vector<HostWrite> writes = writesOnly(160);
    const UINT32 checked = kSynchronous + (static_cast<UINT32>(writes.size()) - kSynchronous) / 2;
    stages.run(1, [&] { systempack::layNewPack(stages); });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(j1harness::startNewPack(stages, pack, kLuns));
        TopEnd& top = *TopEnd::GetInstance();
        auto* host = new Host(writes, acked); // the kill ends the process

        // Synchronous: no answer while the write-back fails, one once it is
        // written.
        top.forcedSynchronous = true; // as the console forces it: the disks' load leaves it alone
        ASSERT_EQ(userDataWrites("enable").result, 0);
        NotedWrite* first = host->submit(0);
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(cachedlog::userEventPosted(104, {})); // the journal's event after its fifth failed attempt
        EXPECT_EQ(host->log().answered(), 0u);
        ASSERT_EQ(userDataWrites("disable").result, 0);
        ASSERT_NO_FATAL_FAILURE(host->expectAnsweredWrittenBack(*first, 0, 1));
        for (UINT32 index = 1; index < kSynchronous; ++index) {
            NotedWrite* request = host->submit(index);
            ASSERT_NE(request, nullptr);
            ASSERT_NO_FATAL_FAILURE(host->expectAnsweredWrittenBack(*request, index, index + 1));
        }

        // Asynchronous: answered as the journal takes them.
        top.forcedSynchronous = false;
        top.clearSynchronous();
        for (UINT32 index = kSynchronous; index < checked; ++index) {
            ASSERT_NE(host->submit(index), nullptr);
        }
        ASSERT_TRUE(j1harness::waitForJ1Empty());
        ASSERT_TRUE(host->log().waitReleased(checked));
        for (const testrequest::Seen& seen : host->log().seen()) {
            EXPECT_EQ(seen.status.value, StatusCode::Success);
        }
        EXPECT_EQ(j1harness::expectLunsAsAcknowledgedOrLater({writes}, acked.read(), kLuns), 0u)
            << "read back in the process";

        // The rest is killed with writes in the journal and on their way.
        for (UINT32 index = checked; index < writes.size(); ++index) {
            ASSERT_NE(host->submit(index), nullptr);
        }
    });
    ASSERT_FALSE(HasFailure()) << stages.output();
    ASSERT_EQ(acked.read().size(), writes.size());

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_EQ(j1harness::expectLunsAsAcknowledgedOrLater({writes}, acked.read(), kLuns), 0u);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

} // namespace
