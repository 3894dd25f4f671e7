// The write acknowledgement modes, the switches that drop host requests of
// one kind, the read-ahead cut-off, and their console commands.
#include <cstdlib>
#include <cstring>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/diskpack/DudTraces.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/hostrequest/TopEndTraces.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostStreams.h"
#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"

// Holds the console switches that change how host requests are treated, and the moves into and out
// of synchronous writing. The commands at the end set atomic flags; the handler threads test the
// drop flags as each request arrives, so a change needs no restart. Synchronous mode is entered in
// two steps: setSynchronous only records the wish, and CheckSyncTransitionMode later waits until
// J1 is empty before raising the mode. Writes consult the two WriteBackBeforeAnswer methods, which
// combine that mode with the partition check. The forced modes have flags of their own and also
// wake the J1 drains.
std::atomic<bool> dropWrites{false};
// Covers write-same requests as well as unmaps; the handler answers both with success without
// carrying them out. dropWrites does not stop them, since each kind is tested against its own
// switch.
std::atomic<bool> dropTrims{false};
std::atomic<bool> dropReads{false};
// Widens dropReads from large reads to all of them, and is set and cleared together with it by
// dropReadsCommand.
std::atomic<bool> dropReadsAll{false};
std::atomic<bool> dropXcopys{false};

void TopEnd::setSynchronous()
{
    // Repeating the request is harmless: a transition already pending, the mode already on, or
    // demo mode leaves everything as it is.
    if (InSyncTransition || RawInSynchronousMode || demoMode) {
        return;
    }
    InSyncTransition = true;
    TRACE(DUDTraceVrblFlow) << "TopEnd::setSynchronous() - request transition to sync" << std::endl;
}

// Takes effect at once and leaves InSyncTransition alone, so a transition still pending goes on to
// raise the mode at the next CheckSyncTransitionMode.
void TopEnd::clearSynchronous() { RawInSynchronousMode = false; }

// Returns at once when nothing is pending; otherwise the calling thread itself waits for J1 to
// empty, however long that takes.
void TopEnd::CheckSyncTransitionMode()
{
    if (!InSyncTransition) {
        return;
    }
    const UINT64 start = getTimebase();
    // Never gives up, so its status says nothing more than that J1 is empty.
    (void)J1Tag::GetInstance()->WaitForJ1Empty(SyncIO);
    // Raised only after the wait, so that the mode begins with J1 empty. It goes up before the
    // pending flag comes down: were both down in between, setSynchronous could request a second
    // transition.
    RawInSynchronousMode = true;
    InSyncTransition = false;
    // Kept in microseconds for the accumulator, while the trace shows whole milliseconds: 12345 is
    // traced as 12ms.
    const UINT64 elapsedUs = ticksToUs(getTimebase() - start);
    TRACE(DUDTraceVrblFlow) << "TopEnd::CheckSyncTransitionMode() - go into sync, transition=" << elapsedUs / 1000
                            << "ms" << std::endl;
    WriteJournal::GetInstance()->j1FlushPerfAccumulator.Add(static_cast<UINT32>(elapsedUs));
}

bool TopEnd::WriteBackBeforeAnswer(ClientRequest& request)
{
    // In synchronous mode the answer is already yes, and the partition check is not made.
    return SynchronousModeSet() || BitmapBlockUpdatesMonitor::GetInstance()->PartitionsCheckForChange(request);
}

bool TopEnd::WriteBackBeforeAnswerEmptyingJ1(ClientRequest& request)
{
    // The partition check comes first here, unlike in WriteBackBeforeAnswer: a request that
    // changes the partitions needs J1 emptied even if synchronous mode alone would already give
    // true. Other requests do not wait.
    if (!BitmapBlockUpdatesMonitor::GetInstance()->PartitionsCheckForChange(request)) {
        return SynchronousModeSet();
    }
    TRACE(TopEndTraceInfoFlow) << readaheadTaskPrefix
                               << "Emptying J1 because of alignment-changing request:" << std::endl
                               << request << std::endl;
    (void)J1Tag::GetInstance()->WaitForJ1Empty(SyncIO); // never gives up
    return true;
}

namespace {

TopEnd& topEnd() { return *TopEnd::GetInstance(); }

// The words of "synchronous" and "oneatatime" are told apart by their
// first characters only.
bool wordIs(const char* arg, const char* word) { return std::strncmp(arg, word, std::strlen(word)) == 0; }

// Called after the flag has been stored, so that a drain woken here can already see the new mode.
void wakeDrains()
{
    J1Tag::GetInstance()->WakeJ1TagDrainThread(false);
    J1Tag::GetInstance()->WakeJ1TagDrainThread(true);
}

// What tells "synchronous" and "oneatatime" apart.
struct ForcedMode {
    // A reference to the flag inside TopEnd, so that storing through this short-lived struct
    // changes the real mode.
    std::atomic<bool>& flag;
    const char* forced;
    const char* unforced;
    // A plain function pointer, so the lambdas given for it cannot capture anything and reach the
    // counters through topEnd().
    void (*counts)(std::ostream&);
    const char* const* usage;
};

// Accepts exactly one argument: "on" followed by a further word prints the usage and returns -1,
// as does no argument at all.
int forcedModeCommand(const ForcedMode& mode, int argc, char** argv, std::ostream& out)
{
    if (argc == 2 && wordIs(argv[1], "off")) {
        mode.flag = false;
        wakeDrains();
        // The state is asked for, not assumed: only this command's flag was cleared, and
        // RawInSynchronousMode may still be set.
        out << mode.unforced << std::endl
            << "current state: "
            << (topEnd().SynchronousModeSet() ? "synchronous I/O mode" : "asynchronous coalesced I/O mode")
            << std::endl;
        return 0;
    }
    if (argc == 2 && wordIs(argv[1], "on")) {
        mode.flag = true;
        wakeDrains();
        out << mode.forced << std::endl;
        return 0;
    }
    if (argc == 2 && wordIs(argv[1], "count")) {
        mode.counts(out);
        return 0;
    }
    out << "Usage:" << std::endl;
    for (const char* const* line = mode.usage; *line != nullptr; ++line) {
        out << *line << std::endl;
    }
    return -1;
}

// The closing null ends the loop that prints the usage, so a new line of text goes before it.
const char* const kSynchronousUsage[] = {"synchronous on|off|count", "Use 'on' to force system into synchronous mode",
                                         "or 'off' to stop forcing system into synchronous mode",
                                         "or 'count' to print out total and throttled synchronous count", nullptr};
const char* const kOneAtATimeUsage[] = {"oneatatime on|off|count", "Use 'on' to force system into one-at-a-time mode",
                                        "or 'off' to stop forcing system into one-at-a-time mode",
                                        "or 'count' to print out total and throttled one at a time count", nullptr};

int SynchronousCommandhandler(int argc, char** argv, std::ostream& out)
{
    const ForcedMode mode{topEnd().forcedSynchronous, "Force system to synchronous I/O mode",
                          "Disable force to synchronous I/O mode",
                          [](std::ostream& os) {
                              os << "Synchronous Mode Counts:" << std::endl
                                 << "Total Synchronous Write Count: " << topEnd().syncWriteCount << std::endl
                                 << "Throttled Synchronous Write Count: " << topEnd().throttledSyncWriteCount
                                 << std::endl;
                          },
                          kSynchronousUsage};
    return forcedModeCommand(mode, argc, argv, out);
}

int OneAtATimeCommandhandler(int argc, char** argv, std::ostream& out)
{
    const ForcedMode mode{topEnd().InOneAtATimeFlag, "Force system to one-at-a-time I/O mode",
                          "Disable force to one-at-a-time I/O mode",
                          [](std::ostream& os) {
                              os << "OneAtATime Mode Counts:" << std::endl
                                 << "Total OneAtATime Write Count: " << topEnd().oneAtATimeWriteCount << std::endl;
                          },
                          kOneAtATimeUsage};
    return forcedModeCommand(mode, argc, argv, out);
}

// The texts of one drop switch's command.
struct DropSwitch {
    std::atomic<bool>& flag;
    const char* state;
    const char* switchingOn;
    const char* alreadyOn;
    const char* switchingOff;
    const char* alreadyOff;
};

// Without an argument the state is only reported. The words are compared whole, unlike in the
// forced modes, so "once" is not taken for "on"; an unknown word changes nothing, and the result
// is 0 in every case.
int dropSwitchCommand(const DropSwitch& s, int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        out << s.state << (s.flag ? "on" : "off") << std::endl;
        return 0;
    }
    if (std::strcmp(argv[1], "on") == 0) {
        // The exchange sets the flag and yields its old value in one step, so the message fits
        // what really happened: a first "on" gets false and reports switching on, a second gets
        // true and reports that it was on already.
        out << (s.flag.exchange(true) ? s.alreadyOn : s.switchingOn) << std::endl;
    } else if (std::strcmp(argv[1], "off") == 0) {
        // The texts stand the other way round here, because an old value of true means that this
        // call did the switching.
        out << (s.flag.exchange(false) ? s.switchingOff : s.alreadyOff) << std::endl;
    } else {
        out << "argument not recognised" << std::endl;
    }
    return 0;
}

int dropWritesCommand(int argc, char** argv, std::ostream& out)
{
    // The temporary DropSwitch lives until the call returns, and its first member refers to the
    // global flag itself.
    return dropSwitchCommand({dropWrites, "dropWrites is ", "switching on dropping write commands",
                              "dropping writes already on", "switching off dropping write commands",
                              "dropping writes already off"},
                             argc, argv, out);
}

int dropTrimsCommand(int argc, char** argv, std::ostream& out)
{
    return dropSwitchCommand({dropTrims, "dropTrims is ", "switching on dropping unmap commands",
                              "dropping unmaps already on", "switching off dropping unmap commands",
                              "dropping unmaps already off"},
                             argc, argv, out);
}

int dropXcopysCommand(int argc, char** argv, std::ostream& out)
{
    return dropSwitchCommand({dropXcopys, "dropXcopys is ", "switching on dropping xcopy commands",
                              "dropping xcopy already on", "switching off dropping xcopy commands",
                              "dropping xcopy already off"},
                             argc, argv, out);
}

int dropReadsCommand(int argc, char** argv, std::ostream& out)
{
    const bool on = argc >= 2 && std::strcmp(argv[1], "on") == 0;
    // Only a real switching on is handled below; the state report, "off" and a repeated "on" go
    // through the shared command. "on all" while reads are already being dropped therefore does
    // not widen the scope: "off" has to come first.
    if (!on || dropReads) {
        if (argc >= 2 && std::strcmp(argv[1], "off") == 0) {
            dropReadsAll = false;
        }
        return dropSwitchCommand({dropReads, "dropReads is ", "", "dropping reads already on",
                                  "switching off dropping reads commands", "dropping reads already off"},
                                 argc, argv, out);
    }
    const bool all = argc > 2 && std::strncmp(argv[2], "all", 3) == 0;
    // The scope is stored before the switch itself, so that a thread that sees dropReads on also
    // finds the scope that belongs to it.
    dropReadsAll = all;
    dropReads = true;
    out << (all ? "switching on dropping all reads" : "switching on dropping reads larger/equal 64K") << std::endl;
    return 0;
}

int readaheadCommandHandler(int argc, char** argv, std::ostream& out)
{
    // Without a pack even showing the cut-off is refused, with -1.
    if (!systemDiskPackLoaded()) {
        out << "No disk pack loaded." << std::endl;
        return -1;
    }
    if (argc == 1) {
        out << "current readahead cutoff = " << topEnd().readaheadCutoff << " sectors" << std::endl;
        return 0;
    }
    if (argc == 2) {
        // Text that does not begin with a number is read as 0, and that becomes the cut-off. The
        // reply prints the stored field, so the operator sees the value actually in force.
        topEnd().readaheadCutoff = static_cast<UINT32>(std::strtoul(argv[1], nullptr, 10));
        out << "readahead set to " << topEnd().readaheadCutoff << " sectors" << std::endl;
        return 0;
    }
    out << "usage: readaheadCutoff <num sectors>" << std::endl;
    return -1;
}

// These objects are constructed during static initialisation. The drop flags have constant initial
// values and so are ready before any of the constructors run.
ConsoleCommand readaheadCutoffConsoleCommand("readaheadCutoff", "Num sectors above which readahead will happen",
                                             readaheadCommandHandler, "", false);
ConsoleCommand dropWritesConsoleCommand("dropWrites",
                                        "dropWrites [ on | off ] to enable or disable dropping write commands",
                                        dropWritesCommand, "", false);
ConsoleCommand dropTrimsConsoleCommand("dropTrims",
                                       "dropTrims [ on | off ] to enable or disable dropping unmap commands",
                                       dropTrimsCommand, "", false);
ConsoleCommand dropXcopysConsoleCommand("dropXcopys",
                                        "dropXcopys [ on | off ] to enable or disable dropping xcopy commands",
                                        dropXcopysCommand, "", false);
ConsoleCommand dropReadsConsoleCommand("dropReads",
                                       "dropReads [ on | off [all]] to enable or disable dropping 64K+/all reads",
                                       dropReadsCommand, "", false);
ConsoleCommand synchronousConsoleCommand("synchronous", "Set synchronous mode on/off", SynchronousCommandhandler, "",
                                         false);
ConsoleCommand oneatatimeConsoleCommand("oneatatime", "Set one-at-a-time mode on/off", OneAtATimeCommandhandler, "",
                                        false);

} // namespace
