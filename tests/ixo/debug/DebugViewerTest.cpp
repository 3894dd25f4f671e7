// The viewer against a stand-in server that records each request and
// answers with the chunks a test gives it.
#include "ixo/debug/DebugViewer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/debugMessage.h"
#include "ixo/debug/DebugChannel.h"
#include "platform/vx/tickLib.h"

namespace {

using namespace zelko::abi;

struct Chunk {
    UINT32 more;
    UINT32 error;
    std::string data;
};

class DebugViewerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        vx::msgQClose(mIn);
        vx::msgQClose(mOut);
    }

    // Runs the viewer on `input` while a server answers each request with
    // `chunks`; the viewer's output.
    std::string view(const std::string& input, const std::vector<Chunk>& chunks)
    {
        std::istringstream in(input);
        std::ostringstream out;
        std::streambuf* savedIn = std::cin.rdbuf(in.rdbuf());
        std::streambuf* savedOut = std::cout.rdbuf(out.rdbuf());
        std::thread server([this, &chunks] { serve(chunks); });
        DebugViewerMain();
        std::cin.rdbuf(savedIn);
        std::cout.rdbuf(savedOut);
        // The server ends on an empty request.
        DebugMsgRequest stop{};
        stop.req = kStop;
        const char* request = reinterpret_cast<const char*>(&stop);
        EXPECT_EQ(vx::msgQSend(mIn, request, sizeof stop, WAIT_FOREVER, vx::MSG_PRI_NORMAL), OK);
        server.join();
        return out.str();
    }

    void serve(const std::vector<Chunk>& chunks)
    {
        for (;;) {
            DebugMsgRequest request{};
            if (vx::msgQReceive(mIn, reinterpret_cast<char*>(&request), sizeof request, WAIT_FOREVER) == ERROR ||
                request.req == kStop) {
                return;
            }
            mRequests.push_back(request);
            static DebugMsgReply reply;
            for (const Chunk& chunk : chunks) {
                reply.more = chunk.more;
                reply.error = chunk.error;
                reply.length = static_cast<UINT32>(chunk.data.size());
                memcpy(reply.data, chunk.data.data(), chunk.data.size());
                EXPECT_EQ(vx::msgQSend(mOut, reinterpret_cast<const char*>(&reply), sizeof reply, WAIT_FOREVER,
                                       vx::MSG_PRI_NORMAL),
                          OK);
            }
        }
    }

    static constexpr UINT32 kStop = 0xdead;
    MSG_Q_ID mIn = debugMsgQInOpen();
    MSG_Q_ID mOut = debugMsgQOutOpen();
    std::vector<DebugMsgRequest> mRequests;
};

const std::vector<Chunk> kOk = {{0, 0, "ok"}};

TEST_F(DebugViewerTest, EachChoiceSendsItsNumberAndParameterForAReplyOnTheQueue)
{
    struct Case {
        std::string input;
        UINT32 req;
        UINT32 param;
    };
    const Case cases[] = {{"2", 2, 0},     {"0 ff", 0, 255}, {"1 1F", 1, 31}, {"15 2", 15, 2},
                          {"abc 7", 0, 7}, {"13", 13, 0},    {"99", 99, 0}};
    for (const Case& c : cases) {
        mRequests.clear();
        view(c.input, kOk);
        ASSERT_EQ(mRequests.size(), 1u) << c.input;
        EXPECT_EQ(mRequests[0].req, c.req) << c.input;
        EXPECT_EQ(mRequests[0].outputLoc, kDebugOutputReplyQueue);
        EXPECT_EQ(mRequests[0].param[0], c.param) << c.input;
        EXPECT_EQ(mRequests[0].string_param[0], '\0');
    }
}

TEST_F(DebugViewerTest, ADiskNumberAboveSixIsAskedForAgain)
{
    std::string output = view("14 9 3", kOk);
    ASSERT_EQ(mRequests.size(), 1u);
    EXPECT_EQ(mRequests[0].req, 14u);
    EXPECT_EQ(mRequests[0].param[0], 3u);
    EXPECT_NE(output.find(": diskId [0-3]: Got Disk 9\ndiskId [0-3]: Got Disk 3\nreqSent\nrx\nok\n"), std::string::npos)
        << output;
}

TEST_F(DebugViewerTest, TheChunksOfAReplyAreJoinedAndAFailedOneEndsIt)
{
    std::string output = view("3", {{1, 0, "first "}, {1, 0, "second "}, {0, 0, "last"}});
    EXPECT_NE(output.find("reqSent\nrx\nrx\nrx\nfirst second last\n"), std::string::npos) << output;
    output = view("3", {{1, 1, "broken"}});
    EXPECT_NE(output.find("reqSent\nrx\nerror in reply message\nbroken\n"), std::string::npos) << output;
}

TEST_F(DebugViewerTest, TheMenuIsPrintedBeforeEveryChoice)
{
    const std::string menu = "Debug menu\n\n 0.  Set debug level mask\n 1.  Set debug module mask\n"
                             " 2.  Output IXO state\n 3.  Output CATM stats\n 4.  Ouput USB Tx Profile\n"
                             " 5.  Clear CATM stats\n 6.  Shutdown IXO\n 7.  Output HRM state\n"
                             " 8.  Output HRM stats\n 9.  Clear HRM stats\n10.  Zone Manager Redundancy Checker\n"
                             "11.  Internal Consistency Checker\n12.  External Consistency Checker\n"
                             "14.  Add Disk\n15.  Remove Disk\n: ";
    std::string output = view("7 0 aa", kOk);
    EXPECT_EQ(output, menu + "reqSent\nrx\nok\n" + menu + "mask: 0xreqSent\nrx\nok\n" + menu);
    ASSERT_EQ(mRequests.size(), 2u);
    EXPECT_EQ(mRequests[1].param[0], 0xaau);
}

} // namespace
