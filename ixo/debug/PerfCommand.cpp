#include "ixo/debug/PerfCommand.h"

#include <cstring>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/foundation/ConsoleCommand.h"

namespace {

ConsoleCommand perfCommand("perf", "Displays the performance results for the specified manager class",
                           PerfCommandHandler, "", false);

void printUsage(std::ostream& out)
{
    out << "You must specify the manager to dump performance info, or \"all\" for all managers\n"
        << "\t or use \"list\" for a list of available managers.\n"
        << "\tOptionally append \"-r\" to reset the performance info"
        << " or \"-s\" for summary info" << std::endl;
}

} // namespace

// TODO(debug): the table of the components' performance sections, each
// printed (and reset with "-r", summarised with "-s") by its owner's
// PerfInfo; until then no name selects a section and nothing is reset.
int PerfCommandHandler(int argc, char** /*argv*/, std::ostream& out)
{
    if (!systemDiskPackLoaded()) {
        out << "No disk pack loaded." << std::endl;
        return -1;
    }
    if (argc != 2 && argc != 3) {
        printUsage(out);
        return -1;
    }
    out << std::endl << "No matching manager found" << std::endl;
    return -1;
}
