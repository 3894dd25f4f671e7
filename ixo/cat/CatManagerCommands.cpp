// The CAT manager's console settings: each shows or switches one of its
// bytes, which the write path and the cluster pools read at their next use.
#include <cstring>
#include <ostream>

#include "ixo/cat/CATManager.h"
#include "ixo/foundation/ConsoleCommand.h"

namespace {

// One setting's command: its two keywords, matched as prefixes of their own
// length, and the lines it prints.
struct Setting {
    bool CATManager::*flag;
    const char* on;
    const char* off;
    const char* switchedOn;
    const char* switchedOff;
    const char* state;
    const char* stateOn;
    const char* stateOff;
};

constexpr Setting kOutsidePT{&CATManager::mayOverwriteOutsidePT,
                             "enable",
                             "disable",
                             "May overwrite outside PT ENABLED",
                             "May overwrite outside PT DISABLED",
                             "May overwrite outside PT ",
                             "ENABLED",
                             "disabled"};
constexpr Setting kAcrossPools{&CATManager::mayOverwriteAcrossPools,
                               "enable",
                               "disable",
                               "May overwrite across pools ENABLED",
                               "May overwrite across pools DISABLED",
                               "May overwrite across pools ",
                               "ENABLED",
                               "disabled"};
constexpr Setting kSkipTimestamps{&CATManager::maySkipTimestampUpdatesOnOverwrite,
                                  "enable",
                                  "disable",
                                  "Skipping timestamp updates on overwrite: ENABLED",
                                  "Skipping timestamp updates on overwrite: DISABLED",
                                  "Skipping timestamp updates on overwrite: ",
                                  "ENABLED",
                                  "disabled"};
constexpr Setting kDropReclaims{&CATManager::dropHostReclaims,
                                "on",
                                "off",
                                "Dropping host-initiated ClusterRangeReclaim()s: ON",
                                "Dropping host-initiated ClusterRangeReclaim()s: OFF",
                                "Dropping host-initiated ClusterRangeReclaim()s: ",
                                "on",
                                "off"};

bool startsWith(const char* word, const char* keyword) { return strncmp(word, keyword, strlen(keyword)) == 0; }

// Without an argument, or with "show", the state; -1 for anything else.
template <const Setting& S>
int settingHandler(int argc, char** argv, std::ostream& out)
{
    bool& flag = CATManager::GetInstance()->*S.flag;
    if (argc > 2) {
        return -1;
    }
    if (argc == 2 && startsWith(argv[1], S.on)) {
        flag = true;
        out << S.switchedOn << std::endl;
        return 0;
    }
    if (argc == 2 && startsWith(argv[1], S.off)) {
        flag = false;
        out << S.switchedOff << std::endl;
        return 0;
    }
    if (argc == 2 && !startsWith(argv[1], "show")) {
        return -1;
    }
    out << S.state << (flag ? S.stateOn : S.stateOff) << std::endl;
    return 0;
}

// The CAT manager keeps no statistics in this form.
int catmCsvStatsHandler(int, char**, std::ostream&) { return 0; }

ConsoleCommand catmCsvStatsCommand("catmcsvstats", "Print CATM stats in csv format ", catmCsvStatsHandler, "", false);
ConsoleCommand outsidePTCommand("mayOverwriteOutsidePT",
                                "May overwrite (reuse same clusters) upon write even outside a PT",
                                settingHandler<kOutsidePT>, "Usage: mayOverwriteOutsidePT [enable | disable | show] ",
                                true);
ConsoleCommand acrossPoolsCommand("mayOverwriteAcrossPools",
                                  "May overwrite (reuse same clusters) upon write even across pools",
                                  settingHandler<kAcrossPools>,
                                  "Usage: mayOverwriteAcrossPools [enable | disable | show] ", true);
ConsoleCommand skipTimestampsCommand("maySkipTimestampUpdatesOnOverwrite",
                                     "Allow overwrites within the transactional tier to skip CLT timestamp updates",
                                     settingHandler<kSkipTimestamps>,
                                     "Usage: maySkipTimestampUpdatesOnOverwrite [enable | disable | show] ", false);
ConsoleCommand dropReclaimsCommand("dropHostReclaims",
                                   "Drop ClusterRangeReclaim() calls initiated by host I/O (unmap/writesame)",
                                   settingHandler<kDropReclaims>, "Usage: dropHostReclaims [on | off | show] ", false);

} // namespace
