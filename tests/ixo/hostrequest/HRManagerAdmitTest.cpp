#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/system/SystemHooks.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestHostRequest.h"

namespace {

using testrequest::Event;

constexpr UINT32 R = ClientRequest::READER;
constexpr UINT32 W = ClientRequest::WRITER;
constexpr UINT64 kLunMaxLba = (1ull << 21) - 1; // 1 GiB
constexpr UINT32 kLuns = 6;

// The handlers' queues, read back by the test in place of the handlers.
class HandlerQueues {
public:
    HandlerQueues()
    {
        for (TopEnd::HRHThreadState& state : TopEnd::GetInstance()->mThreadStates) {
            state.mQueue = vx::msgQCreate(1024, 12, vx::MSG_Q_FIFO);
        }
    }
    ~HandlerQueues()
    {
        for (TopEnd::HRHThreadState& state : TopEnd::GetInstance()->mThreadStates) {
            EXPECT_EQ(vx::msgQDelete(state.mQueue), OK);
            state.mQueue = nullptr;
        }
    }

    // The handler a request was staged on, or -1 when none holds one.
    int stagedOn(const HostRequest& request) const
    {
        for (int handler = 0; handler < TopEnd::kHandlerThreads; ++handler) {
            struct {
                UINT32 kind;
                void* context;
                HostRequest* request;
            } message{};
            MSG_Q_ID queue = TopEnd::GetInstance()->mThreadStates[handler].mQueue;
            if (vx::msgQReceive(queue, reinterpret_cast<char*>(&message), sizeof message, NO_WAIT) ==
                static_cast<ssize_t>(sizeof message)) {
                EXPECT_EQ(message.kind, 1u);
                EXPECT_EQ(message.request, &request);
                return handler;
            }
        }
        return -1;
    }
};

// A pack whose CAT holds LUNs 0 to 5 of 1 GiB, ready for host I/O, with
// the handlers' queues in the test's hands.
void onReadyPack(const std::function<void(HRManager&, HandlerQueues&)>& body)
{
    installSystemHooks();
    clusterpack::onLoadedPack([&] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        for (UINT32 lun = 0; lun < kLuns; ++lun) {
            ASSERT_EQ(cltload::createLun(kLunMaxLba), lun);
        }
        HRManager& hrm = *HRManager::GetInstance();
        hrm.mPackReady = true;
        HandlerQueues queues;
        body(hrm, queues);
        hrm.mPackReady = false;
    });
}

struct AdmitCase {
    const char* what;
    UINT32 kind;
    UINT32 lun;
    UINT64 lba;
    UINT32 blocks;
    bool admitted;
    StatusCode::Code status; // of a refusal
    int handler;              // -1: not staged
    bool counted;             // in flight while unanswered
};

} // namespace

TEST(HRManagerAdmission, RequestsAreAdmittedOrRefusedAndStagedOnTheirLunGroupsHandler)
{
    const std::vector<AdmitCase> cases = {
        {"read of 2048 blocks", R, 0, 0, 2048, true, StatusCode::Success, 0, true},
        {"read of 2049 blocks", R, 0, 0, 2049, false, StatusCode::InternalError, -1, false},
        {"write of 2049 blocks", W, 0, 0, 2049, false, StatusCode::InternalError, -1, false},
        {"unmap of 4096 blocks", W | ClientRequest::UNMAP, 2, 0, 4096, true, StatusCode::Success, 2, false},
        {"write same of 4096", W | ClientRequest::WRITESAME, 3, 0, 4096, true, StatusCode::Success, 3, false},
        {"extended copy of 4096", W | ClientRequest::XCOPY, 0, 0, 4096, true, StatusCode::Success, 0, true},
        {"LUN 1", R, 1, 8, 8, true, StatusCode::Success, 1, true},
        {"LUN 5", R, 5, 8, 8, true, StatusCode::Success, 1, true},
        {"LUN 4", W, 4, 8, 8, true, StatusCode::Success, 0, true},
        {"LUN 6, not created", R, 6, 0, 8, false, StatusCode::InvalidLun, -1, false},
        {"LUN 16", R, 16, 0, 8, false, StatusCode::InvalidLun, -1, false},
        {"LUN 255", W, 255, 0, 8, false, StatusCode::InvalidLun, -1, false},
        {"the last block", R, 0, kLunMaxLba, 1, true, StatusCode::Success, 0, true},
        {"one block past the end", R, 0, kLunMaxLba, 2, false, StatusCode::CATM_LBAOutOfRange, -1, false},
        {"an LBA past the end", W, 0, kLunMaxLba + 1, 0, false, StatusCode::CATM_LBAOutOfRange, -1, false},
        {"a range that wraps", W, 0, ~0ull - 3, 8, false, StatusCode::CATM_LBAOutOfRange, -1, false},
        {"an unmap past the end", W | ClientRequest::UNMAP, 0, kLunMaxLba - 7, 9, false,
         StatusCode::CATM_LBAOutOfRange, -1, false},
    };
    onReadyPack([&](HRManager& hrm, HandlerQueues& queues) {
        testrequest::Log log;
        for (const AdmitCase& c : cases) {
            SCOPED_TRACE(c.what);
            TestHostRequest request(log);
            request.fill(c.kind, c.lun, c.lba, c.blocks);
            const unsigned long inFlight = hrm.getIoInFlight();
            ASSERT_EQ(request.submit(), c.admitted);
            EXPECT_EQ(queues.stagedOn(request), c.handler);
            EXPECT_EQ(hrm.getIoInFlight(), inFlight + (c.counted ? 1 : 0));
            if (!c.admitted) {
                EXPECT_EQ(request.status.value, c.status);
                EXPECT_FALSE(request.isHrmIo());
                continue;
            }
            EXPECT_EQ(request.flags & (ClientRequest::LAST | ClientRequest::VALID | ClientRequest::HRM_IO),
                      ClientRequest::LAST | ClientRequest::VALID | ClientRequest::HRM_IO);
            request.status = StatusCode::Success;
            hrm.putResponse(request, false);
            EXPECT_EQ(hrm.getIoInFlight(), inFlight);
        }
        // Every refusal was answered with its status and released by the
        // transport; every admitted request answered once, by the manager.
        size_t refusals = 0;
        for (const AdmitCase& c : cases) {
            refusals += c.admitted ? 0 : 1;
        }
        EXPECT_EQ(log.released(), refusals);
        EXPECT_EQ(log.answered(), cases.size());
    });
}

// Without a pack only management requests pass; in host read-only mode,
// and in read-only mode, nothing that changes data does.
TEST(HRManagerAdmission, NoPackRefusesDataAndReadOnlyModesRefuseChanges)
{
    onReadyPack([](HRManager& hrm, HandlerQueues& queues) {
        testrequest::Log log;
        hrm.mPackReady = false;
        TestHostRequest read(log);
        read.fill(R, 0, 0, 8);
        EXPECT_FALSE(read.submit());
        EXPECT_EQ(read.status.value, StatusCode::DiskNotReady);
        TestHostRequest mgmt(log);
        mgmt.fill(ClientRequest::MGMT, 0, 0, 512);
        ASSERT_TRUE(mgmt.putRequest());
        EXPECT_EQ(queues.stagedOn(mgmt), 0);
        hrm.mPackReady = true;

        SystemManager& system = *SystemManager::GetInstance();
        for (bool* mode : {&system.mHostReadOnly, &system.mReadOnlyMode}) {
            *mode = true;
            for (const UINT32 kind : {W, W | ClientRequest::UNMAP, W | ClientRequest::WRITESAME,
                                      W | ClientRequest::ATS, W | ClientRequest::XCOPY}) {
                TestHostRequest change(log);
                change.fill(kind, 1, 0, 8);
                EXPECT_FALSE(change.submit()) << std::hex << kind;
                EXPECT_EQ(change.status.value, StatusCode::ReadOnlyMode) << std::hex << kind;
            }
            TestHostRequest stillRead(log);
            stillRead.fill(R, 1, 0, 8);
            EXPECT_TRUE(stillRead.submit());
            EXPECT_EQ(queues.stagedOn(stillRead), 1);
            hrm.putResponse(stillRead, false);
            *mode = false;
        }
    });
}

// Only a LAST request is answered; a held one leaves the in-flight count at
// its release, not at its response; the fast path answers at once.
TEST(HRManagerAdmission, ResponsesAndReleasesThroughTheTransport)
{
    onReadyPack([](HRManager& hrm, HandlerQueues& queues) {
        testrequest::Log log;
        const unsigned long idle = hrm.getIoInFlight();

        TestHostRequest part(log);
        part.fill(R, 0, 0, 8);
        part.totalLength = 16;
        ASSERT_TRUE(part.submit());
        EXPECT_EQ(queues.stagedOn(part), 0);
        EXPECT_EQ(part.flags & ClientRequest::LAST, 0u);
        hrm.putResponse(part, false);
        EXPECT_EQ(log.answered(), 0u);
        EXPECT_EQ(hrm.getIoInFlight(), idle + 1);
        part.flags |= ClientRequest::LAST; // as the command's last part would be
        hrm.putResponse(part, false);
        EXPECT_EQ(hrm.getIoInFlight(), idle);

        TestHostRequest held(log);
        held.fill(R, 2, 0, 8);
        ASSERT_TRUE(held.submit());
        EXPECT_EQ(queues.stagedOn(held), 2);
        held.flags |= ClientRequest::HOLD;
        hrm.putResponse(held, false);
        EXPECT_EQ(hrm.getIoInFlight(), idle + 1);
        hrm.releaseRequest(held);
        EXPECT_EQ(hrm.getIoInFlight(), idle);
        EXPECT_FALSE(held.isHold());

        TestHostRequest fast(log);
        fast.fill(R | ClientRequest::FASTPATH, 3, 0, 8);
        ASSERT_TRUE(fast.submit());
        EXPECT_EQ(queues.stagedOn(fast), 3);
        hrm.putResponse(fast, true);

        const std::vector<testrequest::Seen> seen = log.seen();
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[0].request, &part);
        EXPECT_EQ(seen[0].event, Event::Response);
        EXPECT_EQ(seen[1].request, &held);
        EXPECT_EQ(seen[1].event, Event::Response);
        EXPECT_EQ(seen[2].event, Event::Release);
        EXPECT_EQ(seen[3].request, &fast);
        EXPECT_EQ(seen[3].event, Event::FastPathResponse);
    });
}

// "hrm.corruptWrite 2": the next two writes longer than 8 blocks are
// answered Success and never staged; shorter ones and reads pass.
TEST(HRManagerAdmission, CorruptWritesAreAnsweredAndNeverStaged)
{
    onReadyPack([](HRManager& hrm, HandlerQueues& queues) {
        testrequest::Log log;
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
            TestHostRequest request(log);
            request.fill(c.kind, 1, 0, c.blocks);
            const size_t answered = log.answered();
            ASSERT_TRUE(request.submit());
            EXPECT_EQ(queues.stagedOn(request), c.dropped ? -1 : 1) << c.blocks;
            EXPECT_EQ(log.answered(), answered + (c.dropped ? 1 : 0));
            if (c.dropped) {
                EXPECT_EQ(request.status.value, StatusCode::Success);
                EXPECT_EQ(hrm.getIoInFlight(), idle);
            } else {
                hrm.putResponse(request, false);
            }
        }
        EXPECT_EQ(hrm.mCorruptWritesLeft.load(), 0u);
        EXPECT_EQ(hrm.getIoInFlight(), idle);
    });
}

// 100 requests within one second, none in the next: the rate is 100 during
// the next second and 0 after it. One request a second later starts a new
// count while the last complete second is still reported.
TEST(HRManagerAdmission, TheRateCountsTheLastCompleteSecond)
{
    onReadyPack([](HRManager& hrm, HandlerQueues& queues) {
        testrequest::Log log;
        std::vector<std::unique_ptr<TestHostRequest>> requests;
        auto admit = [&] {
            requests.push_back(std::make_unique<TestHostRequest>(log));
            requests.back()->fill(R, 0, 0, 8);
            ASSERT_TRUE(requests.back()->submit());
            EXPECT_EQ(queues.stagedOn(*requests.back()), 0);
            hrm.putResponse(*requests.back(), false);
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
    });
}

// A management payload is limited to 1 MiB counted in whole blocks.
TEST(HRManagerAdmission, ManagementRequestsGoToTheManagementQueue)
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
