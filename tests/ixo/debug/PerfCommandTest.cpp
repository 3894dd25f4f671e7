#include "ixo/debug/PerfCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/system/SystemManager.h"
#include "tests/support/ConsoleRun.h"

namespace {

using consoletest::body;
using consoletest::run;

TEST(PerfCommand, AsksForAPackThenTwoOrThreeWordsAndFindsNoSectionYet)
{
    SystemManager* system = SystemManager::GetInstance();
    const bool saved = system->mDiskPackLoaded;
    system->mDiskPackLoaded = false;
    consoletest::Run noPack = run({"perf"});
    EXPECT_EQ(noPack.result, -1);
    EXPECT_EQ(body(noPack.output).rfind("No disk pack loaded.\n", 0), 0u) << noPack.output;

    system->mDiskPackLoaded = true;
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"perf"}, {"perf", "all", "-r", "more"}}) {
        consoletest::Run usage = run(words);
        EXPECT_EQ(usage.result, -1);
        EXPECT_EQ(body(usage.output)
                      .rfind("You must specify the manager to dump performance info, or \"all\" for all "
                             "managers\n\t or use \"list\" for a list of available managers.\n\t"
                             "Optionally append \"-r\" to reset the performance info or \"-s\" for "
                             "summary info\n",
                             0),
                  0u)
            << usage.output;
    }
    consoletest::Run all = run({"perf", "all", "-r"});
    EXPECT_EQ(all.result, -1);
    EXPECT_EQ(body(all.output).rfind("\nNo matching manager found\n", 0), 0u) << all.output;
    system->mDiskPackLoaded = saved;
}

} // namespace
