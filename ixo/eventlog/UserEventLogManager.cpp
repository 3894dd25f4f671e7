// The user event log's posting, its translated and raw dumps, and its
// console commands.
#include "ixo/eventlog/UserEventLogManager.h"

#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/ConsoleCommand.h"

Trace UELTraceVRBHFlow("usereventlog", "vrbh", "flow", false);
Trace UELTraceVRBMFlow("usereventlog", "vrbm", "flow", false);
Trace UELTraceVRBLFlow("usereventlog", "vrbl", "flow", false);
Trace UELTraceErrorFlow("usereventlog", "error", "flow", true);

StatusCode UserEventLogManager::PostEvent(int id, const uel::EventArgs* args)
{
    // Id 200 with SLOT_NUMBER 10 becomes 200:SLOT_NUMBER="10".
    const std::string event = uel::createEventString(id, args);
    UELTraceVRBHFlow << "PostEvent() " << event << std::endl;
    // The class name is needed: this class's own PostEvent hides the base's, which takes the
    // finished text.
    EventLogManager::PostEvent(event.c_str());
    return StatusCode::Success; // posting only queues the record
}

StatusCode UserEventLogManager::PostEventRaw(char* event)
{
    UELTraceVRBHFlow << "PostEventRaw() " << event << std::endl;
    // Nothing is checked or rewritten here. The translated dumps expect the form that
    // createEventString makes: id, colon, arguments.
    EventLogManager::PostEvent(event);
    return StatusCode::Success; // posting only queues the record
}

std::string UserEventLogManager::GetRawLog(bool readAnyway)
{
    std::ostringstream text;
    // The qualified call is essential. A plain DumpLog would dispatch to this class's override,
    // which calls GetRawLog again, without end. The cached and flash forms below name the base
    // class for the same reason.
    EventLogManager::DumpLog(text, readAnyway);
    return text.str();
}

std::string UserEventLogManager::GetRawCachedLog()
{
    std::ostringstream text;
    EventLogManager::DumpCachedLog(text);
    return text.str();
}

std::string UserEventLogManager::GetRawFlashLog()
{
    std::ostringstream text;
    EventLogManager::DumpFlashLog(text);
    return text.str();
}

std::ostream& UserEventLogManager::WriteTranslated(std::ostream& os, const std::string& raw)
{
    std::vector<uel::UEL_TranslatedEvent> events;
    // Lines without a time stamp and ": " yield no event, so other text in the raw dump does not
    // reach the translated one.
    uel::translateEvents(uel::UEL_English(), raw, events);
    for (const uel::UEL_TranslatedEvent& event : events) {
        os << event.time << ": " << event.text << std::endl;
    }
    return os;
}

std::ostream& UserEventLogManager::DumpLog(std::ostream& os, bool readAnyway)
{
    // The raw dump is gathered as one string before any of it is translated, so nothing is written
    // to the stream until the log has been read.
    return WriteTranslated(os, GetRawLog(readAnyway));
}

std::ostream& UserEventLogManager::DumpCachedLog(std::ostream& os) { return WriteTranslated(os, GetRawCachedLog()); }

std::ostream& UserEventLogManager::DumpFlashLog(std::ostream& os) { return WriteTranslated(os, GetRawFlashLog()); }

void UserEventLogManager::SetDumpLimits(UINT32 tail, UINT32 head)
{
    // Nothing here restores the limits after a dump; DumpCommand puts kAllRecords back itself.
    dumpTail = tail;
    dumpHead = head;
}

namespace {

// Asked again for each command, because the log is null until the start-up has made it. The
// commands answer -1 until then.
UserEventLogManager* userLog() { return systemEventLogs().userEventLog; }

// One form of the three dumps of the log.
struct DumpForms {
    std::function<void(UserEventLogManager&, std::ostream&)> disk;
    std::function<void(UserEventLogManager&, std::ostream&)> cache;
    std::function<void(UserEventLogManager&, std::ostream&)> flash;
};

// These go through the class's dump overrides, while the raw set below streams the strings of the
// GetRaw methods. DumpCommand picks the source and the set decides the form, so both commands
// share one parser.
const DumpForms kTranslated{
    [](UserEventLogManager& log, std::ostream& out) { log.DumpLog(out, false); },
    [](UserEventLogManager& log, std::ostream& out) { log.DumpCachedLog(out); },
    [](UserEventLogManager& log, std::ostream& out) { log.DumpFlashLog(out); },
};

const DumpForms kRaw{
    [](UserEventLogManager& log, std::ostream& out) { out << log.GetRawLog(false); },
    [](UserEventLogManager& log, std::ostream& out) { out << log.GetRawCachedLog(); },
    [](UserEventLogManager& log, std::ostream& out) { out << log.GetRawFlashLog(); },
};

constexpr UINT32 kDefaultDumpLimit = 50;

UINT32 LimitArgument(int argc, char** argv)
{
    // "tail" alone gives 50 and "tail 20" gives 20. A word without leading digits gives 0, as
    // strtoul reports no error here.
    return argc > 2 ? static_cast<UINT32>(strtoul(argv[2], nullptr, 10)) : kDefaultDumpLimit;
}

int DumpCommand(int argc, char** argv, std::ostream& out, const DumpForms& forms)
{
    UserEventLogManager* log = userLog();
    // The count includes the command's own word, so at most an option and a number may follow.
    if (argc > 3 || log == nullptr) {
        return -1;
    }
    const std::string option = argc > 1 ? argv[1] : "";
    // No option and an empty one both mean the full dump from disk.
    if (option.empty()) {
        forms.disk(*log, out);
    } else if (option == "tail") {
        // The other end is set to kAllRecords, so that one limit applies at a time. "tail 20" sets
        // the tail to 20 and leaves the head unlimited.
        log->SetDumpLimits(LimitArgument(argc, argv), EventLogManager::kAllRecords);
        forms.disk(*log, out);
    } else if (option == "head") {
        log->SetDumpLimits(EventLogManager::kAllRecords, LimitArgument(argc, argv));
        forms.disk(*log, out);
    } else if (option == "cache") {
        // A number after "cache" or "flash" is accepted but has no effect.
        forms.cache(*log, out);
    } else if (option == "flash") {
        forms.flash(*log, out);
    } else {
        // This path may skip the reset below, since it has not changed the limits.
        return -1;
    }
    // The log object outlives the command: without this reset, a later plain dump could still be
    // cut to the limits of this one.
    log->SetDumpLimits(EventLogManager::kAllRecords, EventLogManager::kAllRecords);
    return 0;
}

int CachedUserLogCommand(int, char**, std::ostream& out)
{
    UserEventLogManager* log = userLog();
    if (log == nullptr) {
        return -1;
    }
    // The same output as "usereventlog cache".
    log->DumpCachedLog(out);
    return 0;
}

int UserEventLogCommand(int argc, char** argv, std::ostream& out) { return DumpCommand(argc, argv, out, kTranslated); }

int UserEventLogRawCommand(int argc, char** argv, std::ostream& out) { return DumpCommand(argc, argv, out, kRaw); }

int UserEventPostCommand(int argc, char** argv, std::ostream& out)
{
    UserEventLogManager* log = userLog();
    // After the command word and the id, words must come in pairs. "usereventpost 200 SLOT_NUMBER
    // 10" has 4 words and passes; without the 10 there are 3 and it is refused. The first test
    // also guarantees that the id is there to be read.
    if (argc < 2 || (argc - 2) % 2 != 0 || log == nullptr) {
        out << "Invalid Arguments Received" << std::endl;
        return -1;
    }
    // Text without leading digits gives id 0, which is posted like any other; the echo below shows
    // the id in use.
    const int id = static_cast<int>(strtol(argv[1], nullptr, 10));
    out << "Event ID: " << id << std::endl;
    uel::EventArgs args;
    for (int i = 2; i + 1 < argc; i += 2) {
        out << "\t" << argv[i] << ": " << argv[i + 1] << std::endl;
        // A key given twice keeps its last value, though both pairs are echoed.
        args[argv[i]] = argv[i + 1];
    }
    if (log->PostEvent(id, &args).failed()) {
        out << "Event Post Failed!" << std::endl;
        return -1;
    }
    return 0;
}

int UserEventSaveCommand(int, char**, std::ostream& out)
{
    UserEventLogManager* log = userLog();
    if (log == nullptr) {
        return -1;
    }
    log->SaveEventLog(out);
    return 0;
}

int UserEventClearCommand(int, char**, std::ostream&)
{
    UserEventLogManager* log = userLog();
    if (log == nullptr) {
        return -1;
    }
    (void)log->ClearLog(); // a failure is reported by the log itself
    return 0;
}

const char* const kDumpSentence =
    "By default we display the eventlog on disk, but there are options to display the cached or flash version\n";

// The two usage strings have to stand before the commands, which are given pointers into them:
// objects in one file are constructed in the order of their definitions. As globals they also keep
// those pointers valid while the commands are in use.
const std::string kUserEventLogUsage =
    std::string("usereventlog [cache|flash|tail <num>|head <num>]\n\n") + kDumpSentence;
const std::string kUserEventLogRawUsage = std::string("usereventlograw [cache|flash|tail <num>]\n\n") + kDumpSentence;

ConsoleCommand cachedUserLogCommand("cacheduserlog", "Display cached event log", CachedUserLogCommand, "", false);
ConsoleCommand userEventLogCommand("usereventlog", "Display event log", UserEventLogCommand, kUserEventLogUsage.c_str(),
                                   true);
ConsoleCommand userEventLogRawCommand("usereventlograw", "Display event log in raw format", UserEventLogRawCommand,
                                      kUserEventLogRawUsage.c_str(), true);
ConsoleCommand userEventPostCommand("usereventpost", "Post a message to the event log", UserEventPostCommand,
                                    "Usage: ixo usereventpost <event_id> [<arg_key> <arg_value>]...\n"
                                    "Example: ixo usereventpost 200 SERIAL_NUMBER 1234 DISK_MODEL 5678 SLOT_NUMBER 10",
                                    false);
ConsoleCommand userEventSaveCommand("usereventsave", "Save the event log to a binary file", UserEventSaveCommand, "",
                                    false);
ConsoleCommand userEventClearCommand("usereventclear", "Clear the event log", UserEventClearCommand, "", false);

} // namespace
