// The whole appliance for a system test: the launcher started on a state
// folder as a child process, its serial console (standard input, and the
// standard output and error it prints) in reach of the test. Every wait is
// bounded, and a test's waits all end within its budget (well inside ctest's
// limit), so a hang fails the test with the console.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace systemtest {

// The storage process's start-up line after its pack load, printed whether
// a pack loaded or not.
inline constexpr const char* kStartupEnd = "Notifying SPMM of system initialization";

// A state folder whose bays stay empty, for a unit without a disk pack:
// the launcher makes its default disks only once, and later a missing
// image is an empty bay.
inline void withEmptyBays(const std::string& stateDir)
{
    std::filesystem::create_directories(stateDir + "/disks");
    std::ofstream(stateDir + "/disks/defaults-made");
}

class Appliance {
public:
    // With a `clockScale`, board time runs that many times faster than host
    // time; the console's time stamps keep the host's calendar. `typedAhead`
    // is on the console before the power comes on. `launcherArguments`
    // follow the state folder on the launcher's command line.
    explicit Appliance(const std::string& stateDir, double clockScale = 1, const std::string& typedAhead = "",
                       const std::vector<std::string>& launcherArguments = {});
    ~Appliance();
    Appliance(const Appliance&) = delete;
    Appliance& operator=(const Appliance&) = delete;

    // Waits until each text has been printed, in this order, after what the
    // previous wait found; false (with the console so far in `why`) when one
    // does not come within `limit`.
    bool expectInOrder(std::initializer_list<const char*> texts, std::string* why,
                       std::chrono::seconds limit = kBootLimit);
    // Types `line` until its reply holds the `wanted` texts in this order:
    // for state the unit makes after printing what announces it (a post
    // echoes its text before its record joins the log, and the two console
    // request threads may run the next line in between; a board's LEDs
    // follow the panel's state on a thread of their own). The reply runs
    // from its first text to its last, found in order as expectInOrder
    // finds them. False (with the console in `why`) when a reply does not
    // come, or none within `limit` holds `wanted`.
    bool typeUntilReplyHolds(const std::string& line, std::initializer_list<const char*> reply,
                             std::initializer_list<const char*> wanted, std::string* why,
                             std::chrono::seconds limit = kBootLimit);
    // Where the last text found by expectInOrder begins.
    size_t lastFound() const { return mFound; }
    // The next expectInOrder searches from here. The kernel's deferred log
    // reaches the console on a stream of its own, so its lines keep their
    // order among themselves only.
    void searchFrom(size_t at);

    // A line typed on the serial console.
    void type(const std::string& line);
    // Ends the console's input: once the kernel shell has run the lines
    // before it (it reads them only when start-up has ended), or at once
    // when no line waits, the console presses the power button.
    void endInput();
    // The launcher's exit status once it has ended, or -1 when it did not
    // end in time (it is killed then).
    int exitStatus(std::chrono::seconds limit = kBootLimit);
    // Both: the power goes off at the end of the input, through the power
    // button and the kernel's orderly bring-down (which saves the journal
    // memory when it is live).
    int powerOff(std::chrono::seconds limit = kBootLimit);
    // The power cut once the console reaches its line (at once when no line
    // waits before it), with nothing saved: the journal memory keeps what
    // its battery keeps.
    int cutPower(std::chrono::seconds limit = kBootLimit);

    // The launcher killed at once, as a crash of the host takes the unit:
    // nothing of the board's memory (disk caches included) survives.
    void kill();

    std::string console();

    // For a test that runs outside ctest (a long run by hand): every wait of
    // the test ends within `budget` of its first unit's start.
    static void testBudgetSet(std::chrono::seconds budget);

    // Generous: a first boot forms the pack, and suites run many units at
    // once on a loaded host.
    static constexpr std::chrono::seconds kBootLimit{180};

private:
    using Deadline = std::chrono::steady_clock::time_point;

    void readConsole();
    bool findInOrder(const char* const* first, const char* const* last, Deadline deadline, std::string* why);

    pid_t mPid = -1;
    int mInput = -1;
    int mOutput = -1;
    std::thread mReader;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::string mConsole;
    bool mClosed = false;
    size_t mSearchFrom = 0;
    size_t mFound = 0;
};

} // namespace systemtest
