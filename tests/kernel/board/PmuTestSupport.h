// The PMU tests' board: a fresh state folder whose PMU model answers on
// "/tyCo/2" at its own speed, and the kernel's link ready to talk to it.
#pragma once

#include <string>

#include "kernel/board/pmuLink.h"
#include "kernel/board/sysHwInit.h"
#include "platform/board/pmuModel.h"
#include "platform/vx/ttyLib.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TempStateFolder.h"

namespace pmutest {

inline bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The serial line at the PMU's speed and the link's mutex: what start-up
// does before the first exchange.
inline void pmuLineReady()
{
    vx::ttyLinesCreate();
    testconsole::consoleOf([] { sysSerialPmuBaudSet(); });
    (void)pmuSemCreate();
}

class PmuBoardTest : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        pmuLineReady();
        vx::pmuModelCommandsClear();
    }

    // The commands the PMU received, in order.
    static std::vector<std::string> received()
    {
        std::vector<std::string> texts;
        for (const vx::PmuModelCommand& c : vx::pmuModelCommands()) {
            texts.push_back(c.text);
        }
        return texts;
    }

    // Runs this test program as the child `role` on this test's state
    // folder; its exit status, its console output in `output`.
    int runOnThisBoard(const char* role, std::string* output)
    {
        std::string path = root() + "/child.out";
        int status = boardtest::runChild(role, {"ZELKO_STATE=" + stateFolder()}, path.c_str());
        *output = teststate::hostRead(path);
        return status;
    }
};

} // namespace pmutest
