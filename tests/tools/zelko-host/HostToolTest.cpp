/*
 * Checks the host tool's command line parser and its failing runs without a working unit. Tables
 * of words go through parse() and are compared with the fields or the exact message expected. The
 * fixture skips the parser: it fills HostArguments by hand, points them at its temporary folder
 * and compares exit status and both streams. There the folder holds either no socket or that of
 * BabblingUnit, which answers from a thread of its own.
 */
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/board/usbCable.h"
#include "tests/support/TempStateFolder.h"
#include "tools/zelko-host/HostArguments.h"
#include "tools/zelko-host/HostTool.h"

namespace {

using zelko::hosttool::HostArguments;
using zelko::hosttool::HostVerb;

bool parse(std::vector<const char*> words, HostArguments* arguments, std::string* error)
{
    words.insert(words.begin(), "zelko-host");
    return zelko::hosttool::parseHostArguments(int(words.size()), words.data(), arguments, error);
}

TEST(HostArguments, TakesEachCommandWithItsOperandsAndOptionsAnywhere)
{
    struct Case {
        std::vector<const char*> words;
        HostVerb verb;
        UINT8 lun;
        UINT64 start;
        UINT64 blocks;
        UINT32 seed;
        const char* out;
    };
    // The rows include the edges of the ranges: LUN 15 is the highest taken, as 16 is refused in
    // the next test, and START 0x100000000 is 1 << 32, which a 32-bit field would cut to 0. The
    // seed 0x10 must come out as 16, even with its option ahead of the command.
    const Case cases[] = {
        {{"list"}, HostVerb::List, 0, 0, 0, 0, ""},
        {{"inquiry", "3"}, HostVerb::Inquiry, 3, 0, 0, 0, ""},
        {{"capacity", "0"}, HostVerb::Capacity, 0, 0, 0, 0, ""},
        {{"write", "0", "0", "2097152", "--seed", "7"}, HostVerb::Write, 0, 0, 2097152, 7, ""},
        {{"--seed", "0x10", "verify", "1", "100", "8"}, HostVerb::Verify, 1, 100, 8, 16, ""},
        {{"read", "15", "0x100000000", "1", "--out", "/tmp/x"}, HostVerb::Read, 15, 1ull << 32, 1, 0, "/tmp/x"},
        {{"read", "0", "5", "2"}, HostVerb::Read, 0, 5, 2, 0, ""},
    };
    for (const Case& c : cases) {
        // A new object for each row, so a value left by the row before can't pass for a default.
        HostArguments a;
        std::string error;
        ASSERT_TRUE(parse(c.words, &a, &error)) << c.words[0] << ": " << error;
        EXPECT_EQ(a.verb, c.verb) << c.words[0];
        EXPECT_EQ(a.lun, c.lun) << c.words[0];
        EXPECT_EQ(a.start, c.start) << c.words[0];
        EXPECT_EQ(a.blocks, c.blocks) << c.words[0];
        EXPECT_EQ(a.seed, c.seed) << c.words[0];
        EXPECT_EQ(a.out, c.out) << c.words[0];
        // No row gives --state, --speed or --wait, so the defaults must still stand.
        EXPECT_EQ(a.state, zelko::hosttool::kDefaultState);
        EXPECT_EQ(a.speed, host::UsbSpeed::Super);
        EXPECT_EQ(a.waitSeconds, 0u);
    }

    HostArguments a;
    std::string error;
    ASSERT_TRUE(parse({"--state", "/tmp/unit1", "list", "--speed", "hs", "--wait", "60"}, &a, &error)) << error;
    EXPECT_EQ(a.state, "/tmp/unit1");
    EXPECT_EQ(a.speed, host::UsbSpeed::High);
    EXPECT_EQ(a.waitSeconds, 60u);
}

TEST(HostArguments, RefusesWhatNoCommandMeans)
{
    struct Case {
        std::vector<const char*> words;
        const char* error;
    };
    // Limits are tested by the first value past them: 4294967296 is 1 << 32, too big for a 32-bit
    // seed. START 0xFFFFFFFFFFFFFFFF is taken by itself, but one block from there ends past 64
    // bits, so the message blames BLOCKS.
    const Case cases[] = {
        {{}, "no command"},
        {{"format"}, "unknown command format"},
        {{"list", "0"}, "list takes 0 operand(s)"},
        {{"inquiry"}, "inquiry takes 1 operand(s)"},
        {{"inquiry", "16"}, "bad LUN 16"},
        {{"capacity", "-1"}, "bad LUN -1"},
        {{"read", "0", "0", "0"}, "bad BLOCKS 0"},
        {{"read", "0", "x", "1"}, "bad START x"},
        {{"read", "0", "0xFFFFFFFFFFFFFFFF", "1"}, "bad BLOCKS 1"},
        {{"read", "0", "0", "1", "--seed", "3"}, "read takes no --seed"},
        {{"write", "0", "0", "1"}, "write needs --seed"},
        {{"verify", "0", "0", "1", "--seed", "4294967296"}, "bad option --seed 4294967296"},
        {{"write", "0", "0", "1", "--seed", "1", "--out", "f"}, "write takes no --out"},
        {{"list", "--speed", "fs"}, "--speed is ss or hs, not fs"},
        {{"list", "--wait", "soon"}, "bad option --wait soon"},
        {{"list", "--state"}, "--state needs a value"},
        {{"list", "--verbose", "1"}, "bad option --verbose 1"},
    };
    for (const Case& c : cases) {
        HostArguments a;
        std::string error;
        EXPECT_FALSE(parse(c.words, &a, &error)) << c.error;
        // The whole message is compared. It has no "zelko-host: " in front, unlike the errors a
        // run prints.
        EXPECT_EQ(error, c.error);
    }
}

// What the tool printed on its two streams.
struct Streams {
    Streams() : out(tmpfile()), err(tmpfile()) {}
    ~Streams()
    {
        fclose(out);
        fclose(err);
    }
    static std::string text(FILE* f)
    {
        // The write position is the length. Unlike a one-time read, this leaves the stream open,
        // since the destructor closes it.
        std::string s(size_t(ftell(f)), '\0');
        rewind(f);
        s.resize(fread(s.data(), 1, s.size(), f));
        return s;
    }
    FILE* out;
    FILE* err;
};

// A unit whose cable answers every host with a frame no device sends.
class BabblingUnit {
public:
    explicit BabblingUnit(const std::string& socketPath) : mListener(vx::usbCableListen(socketPath))
    {
        // Started in the body, once mListener is set, because serve() reads it at once.
        mThread = std::thread([this] { serve(); });
    }
    ~BabblingUnit()
    {
        // The shutdown makes the blocked accept() fail, which ends the loop in serve(). The close
        // comes after the join, so the thread can't call accept() on a descriptor number already
        // given to something else.
        shutdown(mListener, SHUT_RDWR);
        mThread.join();
        close(mListener);
    }
    bool listening() const { return mListener >= 0; }

private:
    void serve()
    {
        // The close is the loop's step: a host's connection is finished before the next one is
        // accepted.
        for (int fd; (fd = accept(mListener, nullptr, nullptr)) >= 0; close(fd)) {
            const UINT8 tooLong[4] = {0xFF, 0xFF, 0xFF, 0x7F};
            EXPECT_EQ(write(fd, tooLong, sizeof tooLong), ssize_t(sizeof tooLong));
            char drained[64];
            // Reads until the host closes or the connection fails. The unit never hangs up first,
            // so the end of the connection is the tool's doing.
            while (read(fd, drained, sizeof drained) > 0) {}
        }
    }

    int mListener;
    std::thread mThread;
};

class HostTool : public teststate::TempFolderTest {
protected:
    // Must be the path the tool derives from its state folder, as the tests compare it with the
    // one in the message.
    std::string socketPath() const { return root() + "/usb.sock"; }

    // The argument is a copy, so setting the state leaves the caller's object alone. Call it once
    // per test: the streams live as long as the fixture, and a second run's text would still have
    // the first's in front.
    int run(HostArguments arguments)
    {
        arguments.state = root();
        const int status = zelko::hosttool::runHostTool(arguments, streams.out, streams.err);
        output = Streams::text(streams.out);
        errors = Streams::text(streams.err);
        return status;
    }

    Streams streams;
    std::string output;
    std::string errors;
};

TEST_F(HostTool, NoUnitOnTheStateFolderIsExitStatusOneNamingTheSocket)
{
    HostArguments a;
    a.verb = HostVerb::Capacity;
    EXPECT_EQ(run(a), 1);
    EXPECT_EQ(errors, "zelko-host: no unit at " + socketPath() + "\n");
    EXPECT_EQ(output, "");
}

TEST_F(HostTool, AUnitThatBabblesIsCutOffAndTheRunFails)
{
    BabblingUnit unit(socketPath());
    ASSERT_TRUE(unit.listening());
    HostArguments a;
    EXPECT_EQ(run(a), 1);
    EXPECT_EQ(errors, "zelko-host: the unit did not attach (no device)\n");
}

TEST_F(HostTool, TheWaitCoversAUnitWhoseCableComesLater)
{
    // Filled by the booting thread and not touched here until that thread is joined. Declared
    // first, it is destroyed after the thread object.
    std::unique_ptr<BabblingUnit> unit;
    std::thread booting([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        unit = std::make_unique<BabblingUnit>(socketPath());
    });
    HostArguments a;
    // Two seconds leave ample room for a socket that appears after about 300 ms.
    a.waitSeconds = 2;
    // The status is 1 whether or not the socket was found, so the message below is what proves
    // that the wait worked.
    EXPECT_EQ(run(a), 1);
    booting.join();
    EXPECT_EQ(errors, "zelko-host: the unit did not attach (no device)\n") << "not: no unit";
}

} // namespace
