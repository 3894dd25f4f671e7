#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/system/SystemHooks.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/hostrequest/OpenHandlers.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestHostRequest.h"

namespace {

using testrequest::Event;

constexpr UINT32 R = ClientRequest::READER;
constexpr UINT32 W = ClientRequest::WRITER;
constexpr UINT64 kLunMaxLba = (1ull << 21) - 1; // 1 GiB
constexpr UINT32 kLuns = 6;

// What a LUN group's handler has taken, of every kind.
UINT64 handled(int group)
{
    const TopEnd::HRHThreadState& state = TopEnd::GetInstance()->mThreadStates[group];
    return state.GetIOReadCount() + state.GetIOWriteCount() + state.GetIOUnmapCount() + state.GetIOZeroedCount() +
           state.GetIOXcopyCount();
}

// The handlers' counts, to see which group took a request.
class Handlers {
public:
    Handlers() { mark(); }
    void mark()
    {
        for (int group = 0; group < TopEnd::kHandlerThreads; ++group) {
            mSeen[group] = handled(group);
        }
    }
    // The group whose count rose by one since the mark, -1 when none rose;
    // the mark moves on. A handler counts a request after answering it:
    // with `staged` the count is waited for.
    int took(bool staged)
    {
        if (staged) {
            EXPECT_TRUE(testwait::eventually([&] { return changed(); }));
        }
        int group = -1;
        for (int g = 0; g < TopEnd::kHandlerThreads; ++g) {
            const UINT64 now = handled(g);
            EXPECT_LE(now, mSeen[g] + 1) << g;
            if (now != mSeen[g]) {
                EXPECT_EQ(group, -1) << "two groups took one request";
                group = g;
            }
        }
        mark();
        return group;
    }

private:
    bool changed() const
    {
        for (int g = 0; g < TopEnd::kHandlerThreads; ++g) {
            if (handled(g) != mSeen[g]) {
                return true;
            }
        }
        return false;
    }

    UINT64 mSeen[TopEnd::kHandlerThreads] = {};
};

// The test's transport: its log and the requests it made, kept until the
// handlers that may still hold them have stopped.
class Transport : public testrequest::Log {
public:
    TestHostRequest& request()
    {
        mRequests.push_back(std::make_unique<TestHostRequest>(*this));
        return *mRequests.back();
    }

private:
    std::vector<std::unique_ptr<TestHostRequest>> mRequests;
};

// LUNs 0 to 5 of 1 GiB in the CAT, admission open, the handler threads
// running over a fresh host LBA tracker with every kind of request
// dropped: each staged request is answered and counted by its group's
// handler.
class HRManagerAdmission : public hlbattest::TrackerFixture {
protected:
    static void withHandlers(const std::function<void(HRManager&, Handlers&, Transport&)>& body)
    {
        databuffertest::onProcessThread([&] {
            const hlbattest::LunsInTheCat luns(kLunMaxLba, kLuns);
            const hostrequesttest::OpenHandlers open;
            ASSERT_TRUE(open.started());
            Transport transport;
            Handlers handlers;
            body(*HRManager::GetInstance(), handlers, transport);
        });
    }
};

// Waits until every admitted request has been answered and released.
void expectInFlight(HRManager& hrm, unsigned long count)
{
    EXPECT_TRUE(testwait::eventually([&] { return hrm.getIoInFlight() == count; })) << hrm.getIoInFlight();
}

struct AdmitCase {
    const char* what;
    UINT32 kind;
    UINT32 lun;
    UINT64 lba;
    UINT32 blocks;
    StatusCode::Code status; // Success: admitted
    int group;               // the handler's; -1: not staged
    bool counted;            // among the data requests admitted
};

} // namespace

TEST_F(HRManagerAdmission, RequestsAreAdmittedOrRefusedAndStagedOnTheirLunGroupsHandler)
{
    const std::vector<AdmitCase> cases = {
        {"read of 2048 blocks", R, 0, 0, 2048, StatusCode::Success, 0, true},
        {"read of 2049 blocks", R, 0, 0, 2049, StatusCode::InternalError, -1, false},
        {"write of 2049 blocks", W, 0, 0, 2049, StatusCode::InternalError, -1, false},
        {"unmap of 4096 blocks", W | ClientRequest::UNMAP, 2, 0, 4096, StatusCode::Success, 2, false},
        {"write same of 4096", W | ClientRequest::WRITESAME, 3, 0, 4096, StatusCode::Success, 3, false},
        {"extended copy of 4096", W | ClientRequest::XCOPY, 0, 0, 4096, StatusCode::Success, 0, true},
        {"LUN 1", R, 1, 8, 8, StatusCode::Success, 1, true},
        {"LUN 5", R, 5, 8, 8, StatusCode::Success, 1, true},
        {"LUN 2", R, 2, 8, 8, StatusCode::Success, 2, true},
        {"LUN 4", W, 4, 8, 8, StatusCode::Success, 0, true},
        {"LUN 6, not created", R, 6, 0, 8, StatusCode::InvalidLun, -1, false},
        {"LUN 16", R, 16, 0, 8, StatusCode::InvalidLun, -1, false},
        {"LUN 255", W, 255, 0, 8, StatusCode::InvalidLun, -1, false},
        {"the last block", R, 0, kLunMaxLba, 1, StatusCode::Success, 0, true},
        {"one block past the end", R, 0, kLunMaxLba, 2, StatusCode::CATM_LBAOutOfRange, -1, false},
        {"an LBA past the end", W, 0, kLunMaxLba + 1, 0, StatusCode::CATM_LBAOutOfRange, -1, false},
        {"a range that wraps", W, 0, ~0ull - 3, 8, StatusCode::CATM_LBAOutOfRange, -1, false},
        {"an unmap past the end", W | ClientRequest::UNMAP, 0, kLunMaxLba - 7, 9, StatusCode::CATM_LBAOutOfRange, -1,
         false},
    };
    withHandlers([&](HRManager& hrm, Handlers& handlers, Transport& log) {
        const unsigned long idle = hrm.getIoInFlight();
        for (const AdmitCase& c : cases) {
            SCOPED_TRACE(c.what);
            TestHostRequest& request = log.request();
            request.fill(c.kind, c.lun, c.lba, c.blocks);
            const size_t answered = log.answered();
            const UINT32 admitted = hrm.getRequestsAdmitted();
            const bool admit = c.status == StatusCode::Success;
            ASSERT_EQ(request.submit(), admit);
            ASSERT_TRUE(log.waitAnswered(answered + 1));
            EXPECT_EQ(handlers.took(admit), c.group);
            EXPECT_EQ(hrm.getRequestsAdmitted(), admitted + (c.counted ? 1 : 0));
            EXPECT_EQ(request.status.value, c.status);
            EXPECT_EQ(request.isHrmIo(), admit);
            if (admit) {
                EXPECT_NE(request.flags & ClientRequest::LAST, 0u);
            }
            expectInFlight(hrm, idle);
        }
        EXPECT_EQ(log.answered(), cases.size());
    });
}

// Without a pack no data request passes; in host read-only mode, and in
// read-only mode, nothing that changes data does.
TEST_F(HRManagerAdmission, NoPackRefusesDataAndReadOnlyModesRefuseChanges)
{
    installSystemHooks(); // the read-only modes are the system manager's
    withHandlers([](HRManager& hrm, Handlers& handlers, Transport& log) {
        hrm.mPackReady = false;
        for (const UINT32 kind : {R, W, W | ClientRequest::UNMAP}) {
            TestHostRequest& request = log.request();
            request.fill(kind, 0, 0, 8);
            EXPECT_FALSE(request.submit());
            EXPECT_EQ(request.status.value, StatusCode::DiskNotReady);
        }
        hrm.mPackReady = true;

        SystemManager& system = *SystemManager::GetInstance();
        for (bool* mode : {&system.mHostReadOnly, &system.mReadOnlyMode}) {
            *mode = true;
            for (const UINT32 kind : {W, W | ClientRequest::UNMAP, W | ClientRequest::WRITESAME, W | ClientRequest::ATS,
                                      W | ClientRequest::XCOPY}) {
                TestHostRequest& change = log.request();
                change.fill(kind, 1, 0, 8);
                EXPECT_FALSE(change.submit()) << std::hex << kind;
                EXPECT_EQ(change.status.value, StatusCode::ReadOnlyMode) << std::hex << kind;
            }
            EXPECT_EQ(handlers.took(false), -1);
            TestHostRequest& read = log.request();
            read.fill(R, 1, 0, 8);
            const size_t answered = log.answered();
            EXPECT_TRUE(read.submit());
            ASSERT_TRUE(log.waitAnswered(answered + 1));
            EXPECT_EQ(handlers.took(true), 1);
            *mode = false;
        }
        // Each refusal answered and released by the transport; the two reads
        // held and released by their handler.
        EXPECT_TRUE(log.waitReleased(3 + 10 + 2));
    });
}

// Only the request that ends its command is LAST and answered: a part of
// a command stays in flight after its handler is done with it.
TEST_F(HRManagerAdmission, APartOfACommandIsNotAnswered)
{
    withHandlers([](HRManager& hrm, Handlers& handlers, Transport& log) {
        const unsigned long idle = hrm.getIoInFlight();
        TestHostRequest& part = log.request();
        part.fill(R, 1, 0, 8);
        part.totalLength = 16;
        part.flags &= ~ClientRequest::DOLOCKS; // not held: released with its answer
        ASSERT_TRUE(part.submit());
        EXPECT_EQ(handlers.took(true), 1);
        TopEnd::GetInstance()->UninitializeHandlers(); // done with it
        EXPECT_EQ(part.flags & ClientRequest::LAST, 0u);
        EXPECT_EQ(log.answered(), 0u);
        EXPECT_EQ(hrm.getIoInFlight(), idle + 1);
        part.flags |= ClientRequest::LAST; // as the command's last part is
        hrm.putResponse(part, false);
        EXPECT_EQ(log.answered(), 1u);
        EXPECT_EQ(hrm.getIoInFlight(), idle);
    });
}

// "hrm.corruptWrite 2": the next two writes longer than 8 blocks are
// answered Success and never staged; shorter ones and reads pass.
TEST_F(HRManagerAdmission, CorruptWritesAreAnsweredAndNeverStaged)
{
    withHandlers([](HRManager& hrm, Handlers& handlers, Transport& log) {
        hrm.mCorruptWritesLeft = 2;
        const unsigned long idle = hrm.getIoInFlight();
        struct Case {
            UINT32 kind;
            UINT32 blocks;
            bool dropped;
        };
        const std::vector<Case> cases = {
            {W, 16, true}, {W, 8, false}, {R, 16, false}, {W, 9, true}, {W, 16, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.blocks);
            TestHostRequest& request = log.request();
            request.fill(c.kind, 1, 0, c.blocks);
            const size_t answered = log.answered();
            ASSERT_TRUE(request.submit());
            ASSERT_TRUE(log.waitAnswered(answered + 1));
            EXPECT_EQ(handlers.took(!c.dropped), c.dropped ? -1 : 1);
            EXPECT_EQ(request.status.value, StatusCode::Success);
            expectInFlight(hrm, idle);
        }
        EXPECT_EQ(hrm.mCorruptWritesLeft.load(), 0u);
    });
}

// 100 requests within one second, none in the next: the rate is 100 during
// the next second and 0 after it. One request a second later starts a new
// count while the last complete second is still reported.
TEST_F(HRManagerAdmission, TheRateCountsTheLastCompleteSecond)
{
    withHandlers([](HRManager& hrm, Handlers&, Transport& log) {
        size_t admitted = 0;
        auto admit = [&] {
            TestHostRequest& request = log.request();
            request.fill(R, 0, 0, 0);
            EXPECT_TRUE(request.submit());
            ++admitted;
        };
        auto nextSecond = [](unsigned long long after) {
            EXPECT_TRUE(testwait::eventually([&] { return getTimeSecond() > after; }));
            return getTimeSecond();
        };
        // Begin at the start of a second so that all 100 fall in it.
        const unsigned long long first = nextSecond(getTimeSecond());
        for (int i = 0; i < 100; ++i) {
            admit();
        }
        ASSERT_EQ(getTimeSecond(), first) << "the host was too slow to admit 100 requests in a second";
        ASSERT_EQ(nextSecond(first), first + 1);
        EXPECT_EQ(hrm.getIOPS(), 100u);
        admit();
        EXPECT_EQ(hrm.getIOPS(), 100u);
        EXPECT_GE(hrm.getMaxIops(), 100u);
        ASSERT_EQ(nextSecond(first + 1), first + 2);
        EXPECT_EQ(hrm.getIOPS(), 1u);
        nextSecond(first + 2);
        EXPECT_EQ(hrm.getIOPS(), 0u);
        EXPECT_TRUE(log.waitAnswered(admitted));
    });
}

// Only a LAST request is answered; a held one leaves the in-flight count at
// its release, not at its response; the fast path answers at once.
TEST(HRManagerResponses, ResponsesAndReleasesThroughTheTransport)
{
    ASSERT_TRUE(databufferpools::poolsReady());
    HRManager& hrm = *HRManager::GetInstance();
    testrequest::Log log;
    // As admission leaves a counted request.
    auto admitted = [&](TestHostRequest& request, UINT32 flags) {
        request.fill(R | flags, 0, 0, 8);
        request.flags |= ClientRequest::HRM_IO;
        qvAtomicInc32(&hrm.inFlightIOs);
    };
    TestHostRequest part(log);
    admitted(part, 0);
    hrm.putResponse(part, false);
    EXPECT_EQ(log.answered(), 0u);
    EXPECT_EQ(hrm.getIoInFlight(), 1u);
    part.flags |= ClientRequest::LAST;
    hrm.putResponse(part, false);
    EXPECT_EQ(hrm.getIoInFlight(), 0u);

    TestHostRequest held(log);
    admitted(held, ClientRequest::LAST | ClientRequest::HOLD);
    hrm.putResponse(held, false);
    EXPECT_EQ(hrm.getIoInFlight(), 1u);
    hrm.releaseRequest(held);
    EXPECT_EQ(hrm.getIoInFlight(), 0u);
    EXPECT_FALSE(held.isHold());

    TestHostRequest fast(log);
    admitted(fast, ClientRequest::FASTPATH);
    hrm.putResponse(fast, true);
    EXPECT_EQ(hrm.getIoInFlight(), 1u); // the fast path's transport finishes it

    const std::vector<testrequest::Seen> seen = log.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].request, &part);
    EXPECT_EQ(seen[0].event, Event::Response);
    EXPECT_EQ(seen[1].request, &held);
    EXPECT_EQ(seen[1].event, Event::Response);
    EXPECT_EQ(seen[2].event, Event::Release);
    EXPECT_EQ(seen[3].request, &fast);
    EXPECT_EQ(seen[3].event, Event::FastPathResponse);
}

// A read scattered over two stores is copied into one store of the host
// LBA tracker's pool, of whole clusters, which the caller's window then
// views; the release gives the store back.
TEST(HRManagerContigWindow, CopiesTheReadIntoOneStoreOfTheHostLbaTracker)
{
    installSystemHooks();
    clusterpack::onLoadedPack([] {
        testrequest::Log log;
        constexpr unsigned long kPart = 3 * 512;
        DataWindow scattered(kPart, 0, kPart);
        DataWindow second(kPart, 0, kPart);
        ASSERT_EQ(scattered.PatternFill(0x5a5a1234).value, StatusCode::Success);
        ASSERT_EQ(second.PatternFill(0x0badf00d).value, StatusCode::Success);
        scattered.add(second);
        const DataWindow original(scattered);
        ASSERT_EQ(scattered.NumPanes(), 2u);

        TestHostRequest request(log);
        request.contigWindow.acquire(&scattered);
        ASSERT_TRUE(request.contigWindow.held());
        EXPECT_EQ(scattered.NumPanes(), 1u);
        EXPECT_EQ(scattered.GetLength(), 2 * kPart);
        EXPECT_GE(request.contigWindow.store->GetLength(), SystemDrivePackInfo.mClusterSectors * 512ul);
        DataWindow copy(original);
        EXPECT_EQ(scattered.CompareContents(copy).value, StatusCode::Success);
        request.contigWindow.release();
        EXPECT_FALSE(request.contigWindow.held());
        EXPECT_EQ(request.contigWindow.window.GetLength(), 0u);
    });
}

// A management payload is limited to 1 MiB counted in whole blocks.
TEST(HRManagerMgmt, ManagementRequestsGoToTheManagementQueue)
{
    ASSERT_TRUE(databufferpools::poolsReady());
    HRManager& hrm = *HRManager::GetInstance();
    if (!hrm.hasInitialised()) {
        ASSERT_EQ(hrm.Initialize().value, StatusCode::Success);
    }
    EXPECT_EQ(hrm.Initialize().value, StatusCode::InitFailed);
    testrequest::Log log;
    TestHostRequest longest(log);
    longest.fill(ClientRequest::MGMT, 0, 0, 1049087);
    ASSERT_TRUE(longest.submit());
    EXPECT_EQ(hrm.getMgmtRequest(), &longest);
    EXPECT_NE(longest.flags & ClientRequest::LAST, 0u);
    TestHostRequest tooLong(log);
    tooLong.fill(ClientRequest::MGMT, 0, 0, 1049088);
    EXPECT_FALSE(tooLong.submit());
    EXPECT_EQ(vx::msgQNumMsgs(hrm.mMgmtDownQueue), 0);
}
