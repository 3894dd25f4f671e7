/*
 * Runs the board's shell commands, through the shell or by direct call, and compares what they
 * return, print and send. For the ixo command the test plays the receiver: a line goes from the
 * handler into a named queue that holds a single message, and the test takes it out again. The k
 * command tests cover how a line is matched to a registered command of several words and what
 * happens to the rest. The task and dump tests compare printed text exactly, building the expected
 * addresses and task ids at run time. The queue and the registered commands outlive a single test,
 * so messages must be drained and repeated registration must be harmless.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "abi/debugMessage.h"
#include "abi/objectNames.h"
#include "kernel/board/boardKernelInfo.h"
#include "kernel/board/bspTaskShow.h"
#include "kernel/board/ixoShellCmd.h"
#include "kernel/board/kernelInfo.h"
#include "kernel/kernelStartup.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/LaunchTestSupport.h"
#include "tests/support/TestTask.h"

namespace {

using launchtest::StdoutCapture;
using zelko::abi::DebugMsgRequest;

// The storage process's end of "/debugMsgQIn".
class IxoCommand : public ::testing::Test {
protected:
    // Runs once before the first SetUp, which opens the queue by name without asking for it to be
    // created.
    static void SetUpTestSuite() { ixoCmdInit(); }

    void SetUp() override
    {
        mQueue = vx::msgQOpen(zelko::abi::kDebugMsgQInName, 1, sizeof(DebugMsgRequest), vx::MSG_Q_FIFO, 0, nullptr);
        ASSERT_NE(mQueue, nullptr);
        // A message left by an earlier test would be mistaken for this one's, so each test has to
        // take all it sends.
        ASSERT_EQ(vx::msgQNumMsgs(mQueue), 0);
    }

    // Closes only this test's handle.
    void TearDown() override { vx::msgQClose(mQueue); }

    // Never waits: false means that no message was there or that its size was not that of a full
    // request.
    bool take(DebugMsgRequest* request)
    {
        return vx::msgQReceive(mQueue, reinterpret_cast<char*>(request), sizeof(*request), NO_WAIT) ==
               ssize_t(sizeof(*request));
    }

    MSG_Q_ID mQueue = nullptr;
};

TEST_F(IxoCommand, TheLineIsPassedOnWithItsTerminatorUpTo256Characters)
{
    std::string text(256, 'x');
    // Replaces five characters with five, so the text stays exactly at the limit of 256.
    text.replace(0, 5, "help ");
    EXPECT_EQ(vx::shellExecute(("ixo " + text).c_str()), OK);
    DebugMsgRequest request{};
    ASSERT_TRUE(take(&request));
    EXPECT_EQ(request.req, zelko::abi::kDebugMsgRunCommand);
    EXPECT_EQ(request.outputLoc, zelko::abi::kDebugOutputConsole);
    for (UINT32 p : request.param) {
        EXPECT_EQ(p, 0u);
    }
    EXPECT_EQ(std::string(request.string_param), text);
    // The terminator is the 257th byte, so the field must have room for one more than the longest
    // text.
    EXPECT_EQ(request.string_param[256], '\0');
}

TEST_F(IxoCommand, ALongerLineOrNoLineSendsNothing)
{
    StdoutCapture capture;
    EXPECT_EQ(ixoCmdHandler(std::string(257, 'y').c_str()), 1);
    EXPECT_EQ(ixoCmdHandler(""), 0);
    EXPECT_EQ(vx::shellExecute("ixo"), 0);
    EXPECT_EQ(vx::msgQNumMsgs(mQueue), 0);
    // One message for three calls: the empty line and the bare command print nothing.
    EXPECT_EQ(capture.text(), "Passthrough command too long, limit is 256 characters\n");
}

TEST_F(IxoCommand, AFullQueueWaitsForTheProcessToTakeTheFirstCommand)
{
    ASSERT_EQ(ixoCmdHandler("first"), OK);
    // -2 differs from the handler's results seen here, so it means that the call has not returned
    // yet.
    std::atomic<int> second{-2};
    std::thread sender([&] { second = ixoCmdHandler("second"); });
    // Gives the sender time to reach the full queue. Its result must still be unset afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(second.load(), -2);
    DebugMsgRequest request{};
    // Frees the only slot, which lets the blocked sender finish.
    ASSERT_TRUE(take(&request));
    EXPECT_STREQ(request.string_param, "first");
    // take does not wait, so the sender must be done before the second message is looked for.
    sender.join();
    EXPECT_EQ(second.load(), OK);
    ASSERT_TRUE(take(&request));
    EXPECT_STREQ(request.string_param, "second");
}

// The power goes at the end of the console's input only once the process's
// request thread has run the last command and waits for the next.
TEST_F(IxoCommand, TheEndOfInputWaitsUntilTheProcessHasRunTheLastCommand)
{
    DebugMsgRequest request{};
    ASSERT_FALSE(take(&request)); // the test's own earlier takes are handled by this wait
    // Starts empty so that the task below stays blocked after receiving, standing for a command
    // that is still running.
    SEM_ID commandRun = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    ASSERT_EQ(ixoCmdHandler("help"), OK);
    std::atomic<bool> waited{false};
    // The wait blocks its caller, so it gets a thread of its own and reports its return through
    // the flag.
    std::thread console([&] {
        ixoCmdWaitHandled();
        waited = true;
    });
    std::atomic<bool> taken{false};
    test::TestTask requestThread("tDebug1", 100, [&] {
        DebugMsgRequest received{};
        // Taking the message empties the queue, but that alone must not end the console's wait.
        taken = vx::msgQReceive(mQueue, reinterpret_cast<char*>(&received), sizeof(received), WAIT_FOREVER) > 0;
        EXPECT_EQ(vx::semTake(commandRun, WAIT_FOREVER), OK);
    });
    ASSERT_TRUE(testwait::eventually([&] { return taken.load(); }));
    EXPECT_FALSE(waited.load()) << "the command is still running";
    // Lets the task leave its simulated command, after which the wait must return.
    vx::semGive(commandRun);
    EXPECT_TRUE(testwait::eventually([&] { return waited.load(); }));
    console.join();
    requestThread.join();
    // Deleted only once the task that takes it has been joined.
    vx::semDelete(commandRun);
}

TEST_F(IxoCommand, SendDebugMsgCarriesItsRequestAndFirstParameter)
{
    ASSERT_EQ(sendDebugMsg(7, 42), OK);
    DebugMsgRequest request{};
    ASSERT_TRUE(take(&request));
    EXPECT_EQ(request.req, 7u);
    // Unlike a passed-on command line, which asks for console output, this request asks for none.
    EXPECT_EQ(request.outputLoc, zelko::abi::kDebugOutputNone);
    EXPECT_EQ(request.param[0], 42u);
    EXPECT_EQ(request.param[1], 0u);
    EXPECT_EQ(request.string_param[0], '\0');
}

TEST(KCommand, PrintsTheRequestOnlyWithText)
{
    // Called again by other tests in this suite, so they don't depend on the order in which they
    // run.
    kCmdInit();
    StdoutCapture capture;
    EXPECT_EQ(vx::shellExecute("k"), 0);
    EXPECT_EQ(vx::shellExecute("k diskShow 3"), 0);
    // The single line comes from the second command, as a bare k prints nothing.
    EXPECT_EQ(capture.text(), "kCmdRequest:\n");
}

// Commands are reached through plain function pointers and can't capture a local, so the call is
// recorded here.
std::string familyCall;

// Writes the count and then each argument in brackets, as in "3 [k tfam run] [a] [12]". Returning
// the count lets the test see that the shell hands the command's result back.
int familyRecord(int argc, char** argv)
{
    familyCall = std::to_string(argc);
    for (int i = 0; i < argc; ++i) {
        familyCall += std::string(" [") + argv[i] + "]";
    }
    return argc;
}

// Exists to be a different function under an already registered name.
int familyOther(int, char**) { return -1; }

TEST(KCommand, FamilyCommandsOfSeveralWordsRunWithTheirArguments)
{
    kCmdInit();
    const vx::SHELL_CMD commands[] = {
        {"k tfam", reinterpret_cast<FUNCPTR>(familyRecord), nullptr, "Family word", nullptr, "%s"},
        {"k tfam run", reinterpret_cast<FUNCPTR>(familyRecord), nullptr, "Family command", nullptr, "%s"},
    };
    ASSERT_EQ(kCmdAddMulti(commands, 2), OK);
    ASSERT_EQ(kCmdAddMulti(commands, 2), OK); // the same again is harmless
    const vx::SHELL_CMD clash = {"k tfam run", reinterpret_cast<FUNCPTR>(familyOther), nullptr, "", nullptr, ""};
    // The same name with another function is refused, while the same pair again was accepted
    // above.
    EXPECT_EQ(kCmdAdd(&clash), ERROR);

    struct Case {
        const char* line;
        int result;
        const char* call;
    };
    // The longest registered name that matches in whole words wins and becomes argv[0], with
    // repeated spaces ignored. "runner" is not the word "run", so that line falls back to "k tfam"
    // and passes "runner" on as an argument.
    const Case cases[] = {
        {"k tfam run", 1, "1 [k tfam run]"},
        {"k  tfam run  a 12", 3, "3 [k tfam run] [a] [12]"},
        {"k tfam", 1, "1 [k tfam]"},
        {"k tfam runner x", 3, "3 [k tfam] [runner] [x]"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a command that did not run can't pass on the text of the one
        // before.
        familyCall.clear();
        StdoutCapture capture;
        EXPECT_EQ(vx::shellExecute(c.line), c.result) << c.line;
        EXPECT_EQ(familyCall, c.call) << c.line;
        EXPECT_EQ(capture.text(), "") << c.line;
    }
    StdoutCapture capture;
    // "tfamily" only begins with the family word, so the line goes to the general k handler, which
    // prints its request line.
    EXPECT_EQ(vx::shellExecute("k tfamily run"), 0);
    EXPECT_EQ(capture.text(), "kCmdRequest:\n");
}

TEST(KCommand, DscPrintsTheCommandRecordAtAnAddress)
{
    const vx::SHELL_CMD record = {"tRecord", reinterpret_cast<FUNCPTR>(kCmdHandler), nullptr, "A record", nullptr,
                                  nullptr};
    char line[32];
    snprintf(line, sizeof(line), "dsc 0x%x", unsigned(reinterpret_cast<uintptr_t>(&record)));
    char expected[160];
    snprintf(expected, sizeof(expected),
             "SHELL_CMD at 0x%08X:\n\t name = tRecord\n\tFunc at 0x%08X:\n\tHelp: A record\n",
             unsigned(reinterpret_cast<uintptr_t>(&record)), unsigned(reinterpret_cast<uintptr_t>(record.func)));
    StdoutCapture capture;
    vx::shellExecute(line);
    EXPECT_EQ(capture.text(), expected);
}

TEST(KCommand, KernelDiagModeGetAnswersTheStoredModeOnTheShell)
{
    ASSERT_EQ(koInit(), OK);
    ASSERT_EQ(
        kiAdd(&kernelInfoObj, kKernelDiagModeKey, kKernelDiagModeType, kKernelDiagModeSize, 0, nullptr, nullptr, 0),
        OK);
    const int mode = 3;
    UINT32 length = sizeof(mode);
    // The entry has no updater, so the value the command returns can only come from this write.
    ASSERT_EQ(kiWrite(&kernelInfoObj, kKernelDiagModeKey, &mode, &length), OK);
    EXPECT_EQ(vx::shellExecute("kernelDiagModeGet"), 3);
}

TEST(BspTaskAdjust, ChangesSuspendsOrRefusesByName)
{
    // Sleeps in a loop so that the task exists until it is deleted. The blocks below build on each
    // other: each starts from the priority and state the previous one left.
    auto idle = [](_Vx_usr_arg_t) -> int {
        for (;;) {
            vx::taskDelay(1000);
        }
    };
    TASK_ID task = vx::taskSpawn("tX", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(+idle), 0);
    ASSERT_NE(task, TASK_ID_ERROR);
    char id[16];
    snprintf(id, sizeof(id), "0x%08x", unsigned(task));
    int priority = 0;
    {
        StdoutCapture capture;
        EXPECT_EQ(vx::shellExecute("bspTaskAdjust tX, -2"), 0);
        // A negative request other than -1 is named as unknown and leaves the priority at 100 and
        // the task running.
        EXPECT_EQ(capture.text(), std::string("Unknown request for Task ") + id + " (tX)\n");
        ASSERT_EQ(vx::taskPriorityGet(task, &priority), OK);
        EXPECT_EQ(priority, 100);
        EXPECT_FALSE(vx::taskIsSuspended(task));
    }
    {
        StdoutCapture capture;
        EXPECT_EQ(bspTaskAdjust("tX", 120), 0);
        EXPECT_EQ(capture.text(), std::string("Changing PRI of Task ") + id + " (tX) to 120\n\tPRI 100 --> 120\n");
        ASSERT_EQ(vx::taskPriorityGet(task, &priority), OK);
        EXPECT_EQ(priority, 120);
    }
    {
        StdoutCapture capture;
        // Above the highest task priority of 255. The command still returns 0, and the refusal
        // shows only in the text and in the unchanged priority.
        EXPECT_EQ(bspTaskAdjust("tX", 256), 0);
        // Called with a task id it prints only the priority line, without the heading that names
        // the task.
        bspAdjustPriByTID(task, -3);
        EXPECT_EQ(capture.text(), std::string("Changing PRI of Task ") + id +
                                      " (tX) to 256\n\tPRI 120 --> 256 refused, errno 0x30067\n"
                                      "\tPRI 120 -->  -3 refused, errno 0x30067\n");
        ASSERT_EQ(vx::taskPriorityGet(task, &priority), OK);
        EXPECT_EQ(priority, 120);
    }
    {
        StdoutCapture capture;
        // -1 asks for suspension instead of a priority.
        EXPECT_EQ(bspTaskAdjust("tX", -1), 0);
        EXPECT_EQ(bspTaskAdjust("tNoSuchTask", 5), 0);
        EXPECT_EQ(capture.text(),
                  std::string("Suspending Task ") + id + " (tX)\nOoops...can't find task with name \"tNoSuchTask\"\n");
        EXPECT_TRUE(vx::taskIsSuspended(task));
    }
    {
        StdoutCapture capture;
        bspTaskList(120);
        std::string listing = capture.text();
        // Searched for within the listing, since other tasks may be listed too. The S marks the
        // suspension from the block before.
        EXPECT_NE(listing.find(std::string("TID ") + id + " (                       tX): @120 -S-- [delay ==     0]\n"),
                  std::string::npos)
            << listing;
    }
    vx::taskDelete(task);
}

TEST(BspHexDump, PrintsWholeWordsFourToALine)
{
    const UINT32 words[6] = {1, 2, 3, 4, 0xDEADBEEF, 6};
    char first[16];
    char second[16];
    snprintf(first, sizeof(first), "0x%08x", unsigned(reinterpret_cast<uintptr_t>(&words[0])));
    snprintf(second, sizeof(second), "0x%08x", unsigned(reinterpret_cast<uintptr_t>(&words[4])));
    StdoutCapture capture;
    // 17 bytes need a fifth word, which is printed whole. The sixth must not appear.
    bspHexDump(words, 17); // five words
    prBar();
    EXPECT_EQ(capture.text(), std::string(first) + ":   0x00000001 0x00000002 0x00000003 0x00000004\n" + second +
                                  ":   0xdeadbeef\n" + std::string(78, '=') + "\n");
}

// Counted in 64 bits: a count near 2^31 bytes does not wrap to nothing.
TEST(BspHexDump, CountsWholeWordsForAnyByteCount)
{
    struct Case {
        int bytes;
        INT64 words;
    };
    // The count rounds up, so 17 bytes give 5 words, and a negative count gives none. For
    // 0x7FFFFFFD, adding 3 to round up reaches 2^31, which no longer fits a 32-bit int; in 64 bits
    // it divides to 0x20000000.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{4, 1}, Case{17, 5}, Case{-4, 0}, Case{0x7FFFFFFC, 0x1FFFFFFF},
                          Case{0x7FFFFFFD, 0x20000000}, Case{0x7FFFFFFF, 0x20000000}}) {
        EXPECT_EQ(bspHexDumpWords(c.bytes), c.words) << c.bytes;
    }
}

} // namespace
