// The test programs' main. A program ends as the board's images end,
// without running static destructors: platform tasks a test started may
// still be finishing (an answer sent, the trace line after it not yet
// written), and a destructor run beneath them leaves them a dead object.
#include <cstdio>
#include <iostream>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/TempStateFolder.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check would have run at exit.
    __lsan_do_leak_check();
#endif
    // Rigs kept to the end (their tasks outlive every test) leave their
    // folders to here.
    teststate::removeMadeFolders();
    std::cout.flush();
    std::cerr.flush();
    fflush(nullptr);
    _exit(status);
}
