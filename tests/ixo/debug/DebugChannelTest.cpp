// The debug message channel with its two request threads running, as the
// kernel shell, the debug proxy and the viewer reach it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/debugMessage.h"
#include "ixo/debug/DebugChannel.h"
#include "ixo/debug/DebugClass.h"
#include "ixo/debug/DebugViewer.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/ThreadLockBypass.h"
#include "ixo/system/SystemManager.h"
#include "kernel/board/ixoShellCmd.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LaunchTestSupport.h"

namespace {

using namespace zelko::abi;

// Generous, for the sanitizer build on a busy host.
constexpr int kWaitSeconds = 30;
const int kWaitTicks = kWaitSeconds * vx::kSysClkRate;

bool waitFor(const std::function<bool()>& condition)
{
    return testwait::eventually(condition, std::chrono::seconds(kWaitSeconds));
}

// "emit <count> [<char>]": prints count characters.
int emitHandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        return -1;
    }
    out << std::string(strtoul(argv[1], nullptr, 10), argc > 2 ? argv[2][0] : 'x');
    return 0;
}

std::atomic<int> quietRuns{0};

int quietHandler(int, char**, std::ostream&)
{
    ++quietRuns;
    return 0;
}

// "pair <char> <count>": meets a second "pair" on the other request thread,
// waits for the test's release, then prints.
std::atomic<int> pairArrivals{0};
std::atomic<bool> pairRelease{true};

int pairHandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 3) {
        return -1;
    }
    // Arrivals pair up in order: the first and second, the third and fourth...
    const int goal = (++pairArrivals + 1) / 2 * 2;
    if (!waitFor([goal] { return pairArrivals >= goal && pairRelease; })) {
        return -1;
    }
    out << std::string(strtoul(argv[2], nullptr, 10), argv[1][0]);
    return 0;
}

// "probe": records whether locks were bypassed for it, and stays until the
// test has looked at its own thread meanwhile.
std::atomic<int> probeBypassed{-1};
std::atomic<bool> probeInside{false};
std::atomic<bool> probeRelease{false};

int probeHandler(int, char**, std::ostream&)
{
    probeBypassed = LockObjectBase::Bypassed() ? 1 : 0;
    probeInside = true;
    waitFor([] { return probeRelease.load(); });
    probeInside = false;
    return 0;
}

ConsoleCommand emitCommand("emit", "Prints characters", emitHandler, "emit <count> [<char>]", false);
ConsoleCommand quietCommand("quiet", "Prints nothing", quietHandler, "", false);
ConsoleCommand pairCommand("pair", "Prints once two have met", pairHandler, "pair <char> <count>", false);
ConsoleCommand probeCommand("probe", "Records the lock bypass", probeHandler, "", false);

// The "Executing command" line of a command of that name.
size_t executingLineLength(const std::string& name)
{
    return strlen("Executing command '") + name.size() + strlen("' @ ") + strlen("Mon Dec 21 22:00:06 2026") + 1;
}

struct Chunk {
    UINT32 more;
    UINT32 error;
    std::string data;
};

class Client {
public:
    Client() : mIn(debugMsgQInOpen()), mOut(debugMsgQOutOpen()) {}
    ~Client()
    {
        vx::msgQClose(mIn);
        vx::msgQClose(mOut);
    }

    void send(UINT32 req, UINT32 outputLoc, const std::string& line)
    {
        DebugMsgRequest request{};
        request.req = req;
        request.outputLoc = outputLoc;
        memcpy(request.string_param, line.c_str(), std::min(line.size() + 1, sizeof request.string_param));
        ASSERT_EQ(
            vx::msgQSend(mIn, reinterpret_cast<const char*>(&request), sizeof request, kWaitTicks, vx::MSG_PRI_NORMAL),
            OK);
    }
    void run(const std::string& line) { send(kDebugMsgRunCommand, kDebugOutputReplyQueue, line); }

    bool receive(Chunk& chunk, int ticks = kWaitTicks)
    {
        static thread_local DebugMsgReply reply;
        if (vx::msgQReceive(mOut, reinterpret_cast<char*>(&reply), sizeof reply, ticks) != sizeof reply) {
            return false;
        }
        chunk = {reply.more, reply.error, std::string(reply.data, reply.length)};
        return true;
    }

    // The chunks of one reply, up to the one with `more` 0.
    std::vector<Chunk> reply()
    {
        std::vector<Chunk> chunks;
        Chunk chunk;
        while (receive(chunk)) {
            chunks.push_back(chunk);
            if (chunk.more == 0) {
                break;
            }
        }
        return chunks;
    }

    static std::string text(const std::vector<Chunk>& chunks)
    {
        std::string joined;
        for (const Chunk& chunk : chunks) {
            joined += chunk.data;
        }
        return joined;
    }

    MSG_Q_ID mIn;
    MSG_Q_ID mOut;
};

// The request threads serve the channel's queues for the rest of their
// process, where a later test may serve those queues itself: each test
// plays its scenario in a child process, once the threads serve.
void withRequestThreads(const std::function<void(Client&)>& scenario)
{
    childtest::passesInChild(
        [&] {
            // As in the process: the system manager, with its pools, comes first.
            SystemManager::GetInstance();
            DebugClass::GetInstance()->Initialize();
            Client client;
            scenario(client);
        },
        std::chrono::duration_cast<std::chrono::seconds>(testwait::kFinishLimit));
}

bool atReplyPriority(const char* thread)
{
    int priority = 0;
    return vx::taskPriorityGet(vx::taskNameToId(thread), &priority) == OK && priority == DebugClass::kReplyPriority;
}

std::string body(const std::string& output)
{
    size_t end = output.find('\n');
    return output.starts_with("Executing command '") && end != std::string::npos ? output.substr(end + 1) : output;
}

TEST(DebugChannel, OutputComesBackInChunksOfAtMost32768BytesTheLastWithMoreZero)
{
    withRequestThreads([&](Client& client) {
        struct Case {
            size_t total;
            std::vector<UINT32> lengths;
        };
        const Case cases[] = {{executingLineLength("emit"), {UINT32(executingLineLength("emit"))}},
                              {32768, {32768}},
                              {32769, {32768, 1}},
                              {70000, {32768, 32768, 70000 - 65536}}};
        for (const Case& c : cases) {
            client.run("emit " + std::to_string(c.total - executingLineLength("emit")) + " z");
            std::vector<Chunk> chunks = client.reply();
            ASSERT_EQ(chunks.size(), c.lengths.size()) << c.total;
            for (size_t i = 0; i < chunks.size(); ++i) {
                EXPECT_EQ(chunks[i].data.size(), c.lengths[i]) << c.total;
                EXPECT_EQ(chunks[i].more, i + 1 < chunks.size() ? 1u : 0u) << c.total;
                EXPECT_EQ(chunks[i].error, 0u);
            }
            const std::string text = Client::text(chunks);
            EXPECT_TRUE(text.starts_with("Executing command 'emit' @ ")) << text.substr(0, 80);
            EXPECT_EQ(body(text), std::string(c.total - executingLineLength("emit"), 'z'));
        }
    });
}

TEST(DebugChannel, RequestsThatRunNoCommandAnswerWithTheirSentences)
{
    withRequestThreads([&](Client& client) {
        struct Case {
            UINT32 req;
            std::string line;
            std::string answer;
        };
        std::string hundred;
        for (int i = 0; i < 100; ++i) {
            hundred += "w ";
        }
        const Case cases[] = {
            {7, "emit 5", "Unknown debug message request 7\n"},
            {0, "", "Unknown debug message request 0\n"},
            {kDebugMsgRunCommand, "", "An error occurred executing the specified command\n"},
            {kDebugMsgRunCommand, "   ", "An error occurred executing the specified command\n"},
            {kDebugMsgRunCommand, "emit \"5", "An error occurred parsing the command line\n"},
            {kDebugMsgRunCommand, "emit 1 " + hundred.substr(4), "An error occurred parsing the command line\n"},
            {kDebugMsgRunCommand, "noSuchCommand",
             "Command 'noSuchCommand' not found\n"
             "An error occurred executing the specified command\n"},
        };
        for (const Case& c : cases) {
            client.send(c.req, kDebugOutputReplyQueue, c.line);
            std::vector<Chunk> chunks = client.reply();
            ASSERT_EQ(chunks.size(), 1u) << c.line;
            EXPECT_EQ(chunks[0].more, 0u);
            EXPECT_EQ(chunks[0].data, c.answer) << c.req << " " << c.line;
        }
    });
}

TEST(DebugChannel, NinetyNineWordsRunAndQuotedWordsKeepTheirBlanks)
{
    withRequestThreads([&](Client& client) {
        std::string line = "emit 3";
        for (int i = 2; i < 99; ++i) {
            line += " w";
        }
        client.run(line);
        EXPECT_EQ(body(Client::text(client.reply())), "www");
        client.run("emit \"4\" \" y\"");
        EXPECT_EQ(body(Client::text(client.reply())), "    ");
    });
}

TEST(DebugChannel, OutputLocationThreeRunsTheCommandAndSendsNothing)
{
    withRequestThreads([&](Client& client) {
        const int before = quietRuns;
        client.send(kDebugMsgRunCommand, 3, "quiet");
        ASSERT_TRUE(waitFor([before] { return quietRuns > before; }));
        Chunk chunk;
        EXPECT_FALSE(client.receive(chunk, vx::kSysClkRate / 2)) << chunk.data;
    });
}

TEST(DebugChannel, TwoClientsAtOnceEachGetTheirOwnIntactOutput)
{
    withRequestThreads([&](Client&) {
        constexpr int kRuns = 8;
        constexpr size_t kLength = 40000;
        auto client = [](char letter, int* intact) {
            Client own;
            for (int i = 0; i < kRuns; ++i) {
                DebugChannelSession session;
                own.run("emit " + std::to_string(kLength) + " " + letter);
                std::vector<Chunk> chunks = own.reply();
                if (chunks.size() == 2 && body(Client::text(chunks)) == std::string(kLength, letter)) {
                    ++*intact;
                }
            }
        };
        int intactA = 0;
        int intactB = 0;
        std::thread a(client, 'a', &intactA);
        std::thread b(client, 'b', &intactB);
        a.join();
        b.join();
        EXPECT_EQ(intactA, kRuns);
        EXPECT_EQ(intactB, kRuns);
    });
}

TEST(DebugChannel, TwoRepliesSentAtOnceKeepTheirChunksTogether)
{
    withRequestThreads([&](Client& client) {
        pairRelease = true;
        const int arrived = pairArrivals;
        client.run("pair a 70000");
        client.run("pair b 70000");
        // Both threads get to their sending before the first chunk is read, so
        // that unserialised replies would take turns on the queue: each is at
        // the reply priority, which a thread takes before it sends, and one
        // chunk fills the queue.
        ASSERT_TRUE(waitFor([arrived] { return pairArrivals == arrived + 2; }));
        ASSERT_TRUE(waitFor([&client] {
            return atReplyPriority("tDebug1") && atReplyPriority("tDebug2") && vx::msgQNumMsgs(client.mOut) == 1;
        }));
        for (int reply = 0; reply < 2; ++reply) {
            std::vector<Chunk> chunks = client.reply();
            ASSERT_EQ(chunks.size(), 3u);
            const std::string text = body(Client::text(chunks));
            ASSERT_EQ(text.size(), 70000u);
            EXPECT_EQ(text, std::string(70000, text[0])) << "reply " << reply;
        }
    });
}

TEST(DebugChannel, BothThreadsAnswerOnTheQueueAgainAfterAFailedSend)
{
    withRequestThreads([&](Client& client) {
        pairRelease = false;
        const int arrived = pairArrivals;
        client.run("pair a 10");
        client.run("pair b 10");
        ASSERT_TRUE(waitFor([arrived] { return pairArrivals == arrived + 2; }));
        // Both threads' sends now fail: the queue they hold is gone.
        ASSERT_EQ(vx::msgQDelete(client.mOut), OK);
        pairRelease = true;
        client.mOut = debugMsgQOutOpen();
        ASSERT_NE(client.mOut, nullptr);

        client.run("pair c 10");
        client.run("pair d 10");
        std::string letters;
        for (int reply = 0; reply < 2; ++reply) {
            std::string text = body(Client::text(client.reply()));
            ASSERT_EQ(text.size(), 10u);
            letters += text[0];
        }
        std::sort(letters.begin(), letters.end());
        EXPECT_EQ(letters, "cd");
    });
}

TEST(DebugChannel, InStandbyOnlyTheCommandsOwnThreadBypassesLocksAndResumeKeepsThem)
{
    withRequestThreads([&](Client& client) {
        SystemManager* system = SystemManager::GetInstance();
        system->mInStandby = true;
        probeRelease = false;
        client.run("probe");
        ASSERT_TRUE(waitFor([] { return probeInside.load(); }));
        EXPECT_EQ(probeBypassed, 1);
        EXPECT_FALSE(LockObjectBase::Bypassed());
        EXPECT_FALSE(LockObjectBase::bypass);
        probeRelease = true;
        client.reply();
        // The system's own "resume" keeps its locks: it waits for the standby
        // lock held here, and once let through finds standby over and does
        // nothing. Bypassed, it would pass the lock and resume at once.
        {
            ReentrantLockObject::LockInstance hold(&system->mStandbyLock);
            client.run("resume");
            EXPECT_TRUE(waitFor([system] { return system->mStandbyLock.NumWaiters() > 0; }));
            system->mInStandby = false;
        }
        client.reply();

        // The bypass ends with its command.
        probeBypassed = -1;
        client.run("probe");
        client.reply();
        EXPECT_EQ(probeBypassed, 0);
    });
}

TEST(DebugChannel, TheViewerSendsTheMenuNumberAndPrintsTheJoinedReply)
{
    withRequestThreads([&](Client&) {
        // Its timing lines would go to the same standard output.
        diagsTraceVRBLFlow.SetTracing(false);
        std::istringstream input("2\n");
        std::ostringstream output;
        std::streambuf* in = std::cin.rdbuf(input.rdbuf());
        std::streambuf* out = std::cout.rdbuf(output.rdbuf());
        DebugViewerMain();
        std::cin.rdbuf(in);
        std::cout.rdbuf(out);
        diagsTraceVRBLFlow.SetTracing(true);
        const std::string text = output.str();
        EXPECT_TRUE(text.starts_with("Debug menu\n\n 0.  Set debug level mask\n")) << text;
        EXPECT_NE(text.find("15.  Remove Disk\n: reqSent\nrx\nUnknown debug message request 2\n\nDebug menu\n"),
                  std::string::npos)
            << text;
    });
}

TEST(DebugChannel, IxoLinesOfTheKernelShellRunInTheProcessAndPrintOnTheConsole)
{
    withRequestThreads([&](Client&) {
        ixoCmdInit();
        struct Case {
            const char* line;
            std::vector<const char*> texts;
        };
        const Case cases[] = {
            {"ixo help",
             {"Executing command 'help' @ ", "Commands defined:\n",
              "listTraces : ", "perflog : ", "End of command list\n"}},
            {"ixo listTraces",
             {"Executing command 'listTraces' @ ", "Traces defined:\n",
              "perflog:vrbl:flow is disabled (default state: disabled)\n", "End of Traces list, with: \n"}},
            {"ixo perflog state",
             {"Executing command 'perflog' @ ", "PerfLog 'global':\nPause reasons: 0\nStatistics:\n"}},
        };
        for (const Case& c : cases) {
            launchtest::StdoutCapture capture;
            ASSERT_EQ(vx::shellExecute(c.line), 0) << c.line;
            // The request thread's timing line follows the command's output.
            ASSERT_TRUE(waitFor([&capture] {
                return capture.text().find("] Diags-Collect: tt=") != std::string::npos;
            })) << c.line
                << capture.text();
            const std::string console = capture.text();
            size_t at = 0;
            for (const char* text : c.texts) {
                at = console.find(text, at);
                ASSERT_NE(at, std::string::npos) << c.line << ": " << text << " in\n" << console;
            }
        }
    });
}

} // namespace
