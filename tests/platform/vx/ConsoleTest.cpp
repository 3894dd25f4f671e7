/*
 * Checks the way text takes to the console: writes to the standard descriptors, messages handed to
 * the log task, and host output that the console library captures. Where the serial line itself is
 * under test, its far end is replaced by an object that records or blocks, and the text that
 * arrived there is compared. These objects live in a fixture or a test body, so the console
 * terminal is attached again before they go away. Captured text is flushed before it is compared,
 * except in polled mode, where each print must already have arrived.
 */
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/vx/IntContext.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/logLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/ttyLib.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/TestTask.h"

namespace {

using iotest::RecordingFarEnd;
using iotest::ScopedRecorder;

// Puts a recorder at the console line's far end for one test.
class ConsoleLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept in a member so that the address given to the attach stays valid until TearDown has
        // put the terminal back.
        mFarEnd = mRecorder.farEnd();
        ASSERT_EQ(vx::serialFarEndAttach(0, &mFarEnd), OK);
    }
    void TearDown() override { vx::serialFarEndAttach(0, vx::consoleTerminal()); }

    RecordingFarEnd mRecorder;
    vx::SerialFarEnd mFarEnd{};
};

TEST_F(ConsoleLine, StandardDescriptorsWriteToTheConsoleLine)
{
    // Ten is the nine characters of the text plus its newline. The recorder is read without a wait
    // or a flush, so a write must have reached the line by the time it returns.
    EXPECT_EQ(vx::write(STD_OUT, "to stdout\n", 10), 10);
    EXPECT_EQ(vx::write(STD_ERR, "to stderr\n", 10), 10);
    EXPECT_EQ(mRecorder.text(), "to stdout\nto stderr\n");
    EXPECT_EQ(vx::ioctl(STD_OUT, FIOISATTY), TRUE);
}

TEST_F(ConsoleLine, LoggedMessagesReachTheConsoleWithTheirSender)
{
    // Static, so the pointer passed as an argument stays valid whenever the message comes to be
    // formatted.
    static const char kWho[] = "disk";
    ASSERT_NE(vx::logMsg("%s: value %d\n", reinterpret_cast<_Vx_usr_arg_t>(kWho), 42), EOF);
    {
        // While this scope lives, the thread counts as being in interrupt context, so the message
        // must carry "interrupt" as its sender instead of a task name.
        vx::detail::IntContextScope interrupt;
        ASSERT_NE(vx::logMsg("from the handler %d\n", 7), EOF);
    }
    // The lines arrive after logMsg has returned, hence the wait. Waiting for the second message
    // is enough for both, because the first must be printed before it, as the last check confirms.
    ASSERT_TRUE(mRecorder.waitForText("interrupt: from the handler 7\n"));
    std::string text = mRecorder.text();
    std::string sender = std::string(" (") + vx::taskName(vx::taskIdSelf()) + "): disk: value 42\n";
    EXPECT_NE(text.find(sender), std::string::npos) << text;
    EXPECT_LT(text.find(sender), text.find("interrupt:"));
}

// Holds the log task inside its output so that the queue fills up.
struct GatedFarEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool held = false;
    std::string received;

    // Stores the text before blocking, so a test can read what the log task is held on. The wait
    // gives up the mutex while it sleeps, which lets received() and open() take it. Once `open` is
    // set nothing clears it, and later calls pass straight through.
    static void transmit(void* context, const char* data, size_t length)
    {
        auto* self = static_cast<GatedFarEnd*>(context);
        std::unique_lock<std::mutex> lock(self->mutex);
        self->received.append(data, length);
        self->held = true;
        self->changed.notify_all();
        self->changed.wait(lock, [self] { return self->open; });
    }
};

// The log task held on its first line, a "blocker", for one test.
class LogLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vx::serialFarEndAttach(0, &mFarEnd), OK);
        // The log task takes this message off the queue and blocks in transmit(). Going on only
        // once `held` is set means the blocker no longer fills a place in the queue, which the
        // count of dropped messages relies on.
        vx::logMsg("blocker\n");
        ASSERT_TRUE(iotest::waitFor(mGate.mutex, mGate.changed, [&] { return mGate.held; }));
    }
    void TearDown() override
    {
        // The gate opens first, since the log task may still be blocked inside it. A test that has
        // already opened it loses nothing by a second call.
        open();
        vx::serialFarEndAttach(0, vx::consoleTerminal());
    }

    void open()
    {
        {
            // The flag changes under the mutex, so it cannot slip in between the waiter's check of
            // `open` and its going to sleep, which would lose the wake-up.
            std::lock_guard<std::mutex> lock(mGate.mutex);
            mGate.open = true;
        }
        mGate.changed.notify_all();
    }
    std::string received()
    {
        std::lock_guard<std::mutex> lock(mGate.mutex);
        return mGate.received;
    }

    GatedFarEnd mGate;
    vx::SerialFarEnd mFarEnd{GatedFarEnd::transmit, &mGate};
};

TEST_F(LogLib, FullQueueDropsInterruptMessagesAndReportsTheLoss)
{
    int dropped = 0;
    {
        // In interrupt context logMsg must not wait for room: with the log task held, a full queue
        // has to give EOF at once, or this loop would never end.
        vx::detail::IntContextScope interrupt;
        for (int i = 0; i < vx::kLogMaxMsgs + 10; ++i) {
            dropped += vx::logMsg("queued %d\n", i) == EOF ? 1 : 0;
        }
    }
    EXPECT_EQ(dropped, 10);
    open();
    // The numbers follow from a queue of 50: messages 0 to 49 fit, and 50 to 59 are the ten
    // dropped. Seeing "queued 49" therefore means the last accepted message is out, and the loss
    // report must be in the text by then.
    ASSERT_TRUE(iotest::waitFor(mGate.mutex, mGate.changed,
                                [&] { return mGate.received.find("queued 49\n") != std::string::npos; }));
    const std::string text = received();
    EXPECT_NE(text.find("logTask: 10 log messages lost.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("queued 50\n"), std::string::npos);
}

TEST_F(LogLib, AFlushReturnsOnlyOnceEveryMessageQueuedBeforeItIsPrinted)
{
    {
        vx::detail::IntContextScope interrupt;
        for (int i = 0; i < 5; ++i) {
            ASSERT_NE(vx::logMsg("queued %d\n", i), EOF);
        }
    }
    // What had reached the console when the flush returned.
    std::string text;
    // The flush has its own thread because the log task is still held: called here ahead of
    // open(), it would wait for a gate that only this thread opens. The text is copied right after
    // the return, so lines printed later cannot hide a flush that came back early.
    std::thread flusher([&] {
        vx::logFlush();
        text = received();
    });
    open();
    flusher.join();
    EXPECT_NE(text.find("queued 4\n"), std::string::npos) << text;
}

// Captures the host's descriptors for one test and gives them back.
class ConsoleCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the capture starts. Device and inode together identify the file behind
        // descriptor 1, so TearDown can tell that the release gave back the very same one.
        ASSERT_EQ(fstat(STDOUT_FILENO, &mHostOut), 0);
        ASSERT_EQ(vx::consoleInit(), OK);
        mSavedOut = vx::ioGlobalStdGet(STD_OUT);
        mSavedErr = vx::ioGlobalStdGet(STD_ERR);
    }
    void TearDown() override
    {
        // Flushed while the test's capture is still in place, so text left over is delivered
        // before the global descriptors and the host's own are put back.
        vx::consoleFlush();
        vx::ioGlobalStdSet(STD_OUT, mSavedOut);
        vx::ioGlobalStdSet(STD_ERR, mSavedErr);
        ASSERT_EQ(vx::consoleRelease(), OK);
        struct stat now {};
        ASSERT_EQ(fstat(STDOUT_FILENO, &now), 0);
        EXPECT_EQ(now.st_dev, mHostOut.st_dev);
        EXPECT_EQ(now.st_ino, mHostOut.st_ino);
    }

    struct stat mHostOut {};
    int mSavedOut = -1;
    int mSavedErr = -1;
};

TEST_F(ConsoleCapture, HostOutputFollowsTheGlobalStandardDescriptors)
{
    ScopedRecorder out("/capturedOut");
    ScopedRecorder err("/capturedErr");
    int outFd = vx::open("/capturedOut", O_WRONLY);
    int errFd = vx::open("/capturedErr", O_WRONLY);
    vx::ioGlobalStdSet(STD_OUT, outFd);
    vx::ioGlobalStdSet(STD_ERR, errFd);

    printf("printf line\n");
    std::cout << "stream line" << std::endl;
    // Joined at once, which fixes the place of this line among the others while still printing
    // from a thread other than the test's.
    std::thread([] { printf("from a thread\n"); }).join();
    fprintf(stderr, "error line\n");
    // Without a newline, so the flush has to deliver an unfinished line too.
    printf("no newline yet");
    vx::consoleFlush();

    EXPECT_EQ(out->writtenText(), "printf line\nstream line\nfrom a thread\nno newline yet");
    EXPECT_EQ(err->writtenText(), "error line\n");
    // The global descriptors are put back before the files close, so they never name a closed
    // descriptor; TearDown still flushes through them.
    vx::ioGlobalStdSet(STD_OUT, mSavedOut);
    vx::ioGlobalStdSet(STD_ERR, mSavedErr);
    vx::close(outFd);
    vx::close(errFd);
}

TEST_F(ConsoleCapture, CapturedOutputReachesTheConsoleLine)
{
    RecordingFarEnd recorder;
    vx::SerialFarEnd farEnd = recorder.farEnd();
    vx::serialFarEndAttach(0, &farEnd);
    printf("through the pipe\n");
    vx::consoleFlush();
    // The recorder is a local and is gone by the time TearDown flushes, so the line must stop
    // pointing at it here.
    vx::serialFarEndAttach(0, vx::consoleTerminal());
    EXPECT_EQ(recorder.text(), "through the pipe\n");
}

// The board's end passes on what the capture holds, without the C
// library's streams.
TEST_F(ConsoleCapture, TheDrainAtTheBoardsEndPassesOnWhatTheCaptureHolds)
{
    RecordingFarEnd recorder;
    vx::SerialFarEnd farEnd = recorder.farEnd();
    vx::serialFarEndAttach(0, &farEnd);
    const char text[] = "written past the streams\n";
    // The global ::write goes directly to descriptor 1, so none of this text sits in a stdio
    // buffer.
    ASSERT_EQ(::write(STDOUT_FILENO, text, strlen(text)), ssize_t(strlen(text)));
    vx::consoleDrainAtEnd();
    vx::serialFarEndAttach(0, vx::consoleTerminal());
    EXPECT_EQ(recorder.text(), text);
}

// Polled output: each print has reached the console line when it returns,
// after what waited in the capture, until the capture is released.
TEST_F(ConsoleCapture, PolledOutputReachesTheConsoleLineWithinEachPrint)
{
    RecordingFarEnd recorder;
    vx::SerialFarEnd farEnd = recorder.farEnd();
    vx::serialFarEndAttach(0, &farEnd);
    const char waiting[] = "waiting in the capture\n";
    // Put into the capture before polled mode starts. It must come out ahead of the first polled
    // line, so the switch may neither lose nor reorder it.
    ASSERT_EQ(::write(STDOUT_FILENO, waiting, strlen(waiting)), ssize_t(strlen(waiting)));
    vx::consolePolledOutput();
    printf("polled line\n");
    // Copies are taken between the prints and compared only at the end, because the report of a
    // failed check goes to standard output and would land in the recorder as well.
    std::string afterLine = recorder.text();
    printf("no newline");
    std::string afterPartial = recorder.text();
    fprintf(stderr, "polled error\n");
    std::string afterError = recorder.text();
    ASSERT_EQ(vx::consoleRelease(), OK);
    ASSERT_EQ(vx::consoleInit(), OK); // for the fixture's own release
    printf("captured again\n");
    vx::consoleFlush();
    vx::serialFarEndAttach(0, vx::consoleTerminal());
    EXPECT_EQ(afterLine, "waiting in the capture\npolled line\n");
    EXPECT_EQ(afterPartial, "waiting in the capture\npolled line\nno newline");
    EXPECT_EQ(afterError, afterPartial + "polled error\n");
    EXPECT_EQ(recorder.text(), afterError + "captured again\n");
}

// Holds the first write until let go, and notes a signal that came to the
// writer meanwhile.
struct InterruptibleGate {
    // The counter starts at zero, so poll() finds nothing to read and blocks until the test writes
    // to the descriptor.
    InterruptibleGate() : gate(eventfd(0, EFD_CLOEXEC)) {}
    ~InterruptibleGate() { ::close(gate); }

    static void transmit(void* context, const char*, size_t)
    {
        auto* self = static_cast<InterruptibleGate*>(context);
        // Only the first caller finds `held` false and goes on to wait. Later writers return at
        // once, so other output is not blocked by the gate.
        if (self->held.exchange(true)) {
            return;
        }
        pollfd ready{self->gate, POLLIN, 0};
        self->holding = true;
        // A signal makes poll() fail with EINTR. It is noted and the wait starts again, so a stop
        // request alone cannot end the write; only the eventfd does.
        while (poll(&ready, 1, -1) < 0) {
            self->interrupted = self->interrupted || errno == EINTR;
        }
    }

    int gate;
    std::atomic<bool> held{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> interrupted{false};
};

// A stop that comes while a print is under way takes effect once the text
// is out, with the stream let go: other tasks, the kernel among them, go on
// printing while the printer stays stopped.
TEST_F(ConsoleCapture, ATaskStoppedDuringAPolledPrintLeavesTheStreamFree)
{
    InterruptibleGate gated;
    vx::SerialFarEnd farEnd{InterruptibleGate::transmit, &gated};
    vx::serialFarEndAttach(0, &farEnd);
    vx::consolePolledOutput();
    std::atomic<bool> printed{false};
    test::StoppableTask printer([&] {
        printf("held line\n");
        // Set only after printf has returned, so it shows whether the task ran on beyond the
        // print.
        printed = true;
        for (;;) {
            vx::taskDelay(1);
        }
    });
    ASSERT_TRUE(test::eventually([&] { return gated.holding.load(); }));
    // Suspending may not return until the stop has taken effect, and that needs the gate this
    // thread opens below, so the call is made from another thread.
    std::thread stopper([&] { vx::taskSuspend(printer.id()); });
    const bool signalled = test::eventually([&] { return gated.interrupted.load(); });
    eventfd_write(gated.gate, 1);
    stopper.join();
    // Nothing prints before the printer runs again: a failure's report
    // would wait for the stream too.
    const bool stopped = printer.waitStopped();
    // Tries the stream's lock without blocking: zero means it was free and is now held here, so it
    // has to be unlocked again. A plain print would hang if the stopped task still owned it.
    const bool free = ftrylockfile(stdout) == 0;
    if (free) {
        funlockfile(stdout);
    }
    // Read before the resume, since the printer may set the flag as soon as it runs again.
    const bool printedWhileStopped = printed.load();
    const STATUS resumed = vx::taskResume(printer.id());
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(free) << "stopped holding the stream's lock";
    EXPECT_FALSE(printedWhileStopped);
    ASSERT_EQ(resumed, OK);
    EXPECT_TRUE(test::eventually([&] { return printed.load(); }));
    ASSERT_EQ(vx::consoleRelease(), OK);
    ASSERT_EQ(vx::consoleInit(), OK); // for the fixture's own release
    vx::serialFarEndAttach(0, vx::consoleTerminal());
}

} // namespace
