/*
 * Runs the launcher as a child process with its console on two pipes, so that a test can type to
 * it, wait for its output and collect its exit status. A reader thread started by the constructor
 * appends the output to mConsole under mMutex and signals mChanged. The searches wait on that
 * signal and move mSearchFrom past each match, so the next search sees only what follows. Timed
 * waits end at their own limit or at the running test's budget, whichever comes first. A positive
 * mPid marks a child not yet reaped.
 */
#include "tests/system/Appliance.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/vx/kernelBoot.h"
#include "tests/support/Eventually.h"

extern char** environ;

namespace systemtest {

namespace {

// The test's environment, with the unit's clock factor in place of any it had.
std::vector<std::string> unitEnvironment(double clockScale)
{
    // The "=" belongs to the compared prefix, so a variable whose longer name merely begins the
    // same way is kept.
    const std::string variable = std::string(vx::kClockScaleVariable) + "=";
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (strncmp(*entry, variable.c_str(), variable.size()) != 0) {
            entries.emplace_back(*entry);
        }
    }
    // At scale 1 the child gets no such variable at all, even if the test's own environment had
    // one.
    if (clockScale != 1) {
        entries.push_back(variable + std::to_string(clockScale));
    }
    return entries;
}

// ctest ends a test at 300 s and shows nothing of it: every wait of one
// test ends within this of its first unit's start, so a unit stuck at two
// waits in turn fails with its console. A slow unit that keeps moving has
// all of it.
constexpr std::chrono::seconds kCtestBudget{270};
std::atomic<std::chrono::seconds::rep> gTestBudget{kCtestBudget.count()};

// The end of the running test's budget, counted from its first unit's start.
std::chrono::steady_clock::time_point testDeadline()
{
    static std::mutex mutex;
    static const ::testing::TestInfo* test = nullptr;
    static std::chrono::steady_clock::time_point deadline;
    std::lock_guard<std::mutex> lock(mutex);
    const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
    // The first call within a test fixes the deadline and later calls return the same one. Outside
    // a test the pointer is null, so each call starts a new budget.
    if (test == nullptr || current != test) {
        test = current;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(gTestBudget.load());
    }
    return deadline;
}

// A wait of at most `limit`, ended sooner by the test's budget.
std::chrono::steady_clock::time_point waitEnd(std::chrono::seconds limit)
{
    // With 100 s of budget left, a limit of 120 s ends after 100 s and one of 30 s after 30 s.
    return std::min(std::chrono::steady_clock::now() + limit, testDeadline());
}

// waitEnd returns the test's deadline unchanged when the budget is the nearer end, so equality
// tells which of the two ran out.
std::string timeLeftNote(std::chrono::steady_clock::time_point deadline)
{
    return deadline == testDeadline() ? " (the test's time is up)" : "";
}

} // namespace

Appliance::Appliance(const std::string& stateDir, double clockScale, const std::string& typedAhead,
                     const std::vector<std::string>& launcherArguments)
{
    int input[2];
    int output[2];
    // Close-on-exec keeps the test's pipe ends out of the child: holding the write end of its own
    // input, it would never see that input end. The copies made by dup2 below do not inherit the
    // flag.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipes: " << strerror(errno);
        return;
    }
    // Written before the spawn, so the bytes are waiting at the child's first read. They must fit
    // the pipe's buffer, as nothing drains it yet.
    if (write(input[1], typedAhead.data(), typedAhead.size()) != ssize_t(typedAhead.size())) {
        ADD_FAILURE() << "cannot type ahead: " << strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    std::string state = stateDir;
    char launcher[] = ZELKO_LAUNCHER;
    char option[] = "--state";
    std::vector<std::string> arguments = launcherArguments;
    // argv and envp only point into these strings, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv = {launcher, option, state.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = unitEnvironment(clockScale);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    int spawned = posix_spawn(&mPid, launcher, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the test held a copy of output[1], the reader would never get end of file and the
    // destructor's join would hang.
    close(input[0]);
    close(output[1]);
    mInput = input[1];
    mOutput = output[0];
    // posix_spawn returns the error number itself and need not set errno.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << launcher << ": " << strerror(spawned);
        mPid = -1;
    }
    // Started even after a failed spawn: the reader then meets end of file at once and sets
    // mClosed, so searches fail without waiting out their limit.
    mReader = std::thread(&Appliance::readConsole, this);
    (void)testDeadline();
}

// The order matters: killing the child closes its end of the output, which lets the reader finish,
// and mOutput may be closed only once the reader no longer uses it.
Appliance::~Appliance()
{
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    if (mInput >= 0) {
        close(mInput);
    }
    mReader.join();
    close(mOutput);
}

void Appliance::readConsole()
{
    char chunk[4096];
    for (;;) {
        ssize_t n = read(mOutput, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Locked only after read returns, so a silent child does not block the searches.
        std::lock_guard<std::mutex> lock(mMutex);
        if (n <= 0) {
            mClosed = true;
            mChanged.notify_all();
            return;
        }
        mConsole.append(chunk, size_t(n));
        mChanged.notify_all();
    }
}

bool Appliance::expectInOrder(std::initializer_list<const char*> texts, std::string* why, std::chrono::seconds limit)
{
    return findInOrder(texts.begin(), texts.end(), waitEnd(limit), why);
}

// One deadline covers all the texts. A 5-character text found at 100 sets mFound to 100 and
// mSearchFrom to 105. On failure the texts already matched stay consumed.
bool Appliance::findInOrder(const char* const* first, const char* const* last, Deadline deadline, std::string* why)
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (const char* const* text = first; text != last; ++text) {
        size_t at = std::string::npos;
        // The find comes before the mClosed test, so text that arrived just before the end still
        // counts. A closed console also ends the wait as true, hence the second check on the
        // position below.
        bool found = mChanged.wait_until(lock, deadline, [&] {
            at = mConsole.find(*text, mSearchFrom);
            return at != std::string::npos || mClosed;
        });
        if (!found || at == std::string::npos) {
            *why = std::string("\"") + *text + "\" did not follow" + timeLeftNote(deadline) + "; the console:\n" +
                   mConsole;
            return false;
        }
        mFound = at;
        mSearchFrom = at + strlen(*text);
    }
    return true;
}

namespace {

// Between two askings of a reply that did not hold: longer than the event
// log writer's poll.
constexpr std::chrono::seconds kReaskPause{2};

// Each text is in `text` after the one before it.
bool holdsInOrder(const std::string& text, std::initializer_list<const char*> texts)
{
    size_t at = 0;
    for (const char* wanted : texts) {
        at = text.find(wanted, at);
        if (at == std::string::npos) {
            return false;
        }
        at += strlen(wanted);
    }
    return true;
}

} // namespace

// The texts in reply, at least one, delimit an answer, and wanted must lie between the start of
// the first and the end of the last. With those at 500 and 740, just these 240 characters are
// examined, so an earlier answer cannot satisfy a later question.
bool Appliance::typeUntilReplyHolds(const std::string& line, std::initializer_list<const char*> reply,
                                    std::initializer_list<const char*> wanted, std::string* why,
                                    std::chrono::seconds limit)
{
    const Deadline deadline = waitEnd(limit);
    do {
        type(line);
        if (!findInOrder(reply.begin(), reply.begin() + 1, deadline, why)) {
            return false;
        }
        const size_t begin = mFound;
        if (!findInOrder(reply.begin() + 1, reply.end(), deadline, why)) {
            return false;
        }
        if (holdsInOrder(console().substr(begin, mSearchFrom - begin), wanted)) {
            return true;
        }
        // Asked back to back, some replies hold off what they wait for: the
        // event log's writer waits, polling once a second, while a listing
        // prints.
        std::this_thread::sleep_for(kReaskPause);
    } while (std::chrono::steady_clock::now() < deadline);
    *why = std::string("no reply to \"") + line + "\" held what was wanted" + timeLeftNote(deadline) +
           "; the console:\n" + console();
    return false;
}

// A deadline already fixed for the running test stays as it is, so set this before the test's
// first unit. The value remains for later tests in the process.
void Appliance::testBudgetSet(std::chrono::seconds budget) { gTestBudget = budget.count(); }

void Appliance::searchFrom(size_t at)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mSearchFrom = at;
}

void Appliance::type(const std::string& line)
{
    std::string text = line + "\n";
    ASSERT_EQ(write(mInput, text.data(), text.size()), ssize_t(text.size()));
}

// The -1 makes a second call harmless and keeps the destructor from closing a descriptor number
// reused since.
void Appliance::endInput()
{
    if (mInput >= 0) {
        close(mInput);
        mInput = -1;
    }
}

int Appliance::powerOff(std::chrono::seconds limit)
{
    endInput();
    return exitStatus(limit);
}

int Appliance::cutPower(std::chrono::seconds limit)
{
    type("board cut");
    return powerOff(limit);
}

// Returns -1 if there is no child, it did not end in time, or a signal ended it. After a timeout
// mPid is kept, so the caller may wait again or kill.
int Appliance::exitStatus(std::chrono::seconds limit)
{
    if (mPid <= 0) {
        return -1;
    }
    int status = 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(waitEnd(limit) - std::chrono::steady_clock::now());
    if (!testwait::eventually([&] { return waitpid(mPid, &status, WNOHANG) == mPid; }, left)) {
        return -1;
    }
    // Once reaped, the process number may be reused, so it must not be signalled or waited for
    // again.
    mPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Appliance::kill()
{
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        mPid = -1;
    }
}

std::string Appliance::console()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mConsole;
}

} // namespace systemtest
