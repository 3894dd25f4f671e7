/*
 * Works a serial line from both sides: through a descriptor or channel on the near side and
 * through the far-end calls on the other. Written bytes go to the attached far end's transmit
 * callback, while bytes the far end sends wait in a receive buffer until they are read, polled or
 * flushed. The fixture opens the line non-blocking and flushes its input, so each test starts with
 * nothing waiting, and it detaches the far end afterwards.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "platform/vx/ioLib.h"
#include "platform/vx/ttyLib.h"
#include "tests/support/IoTestSupport.h"

namespace {

constexpr int kLine = 2;

// A device model on the far end: answers each NUL-terminated command at
// once with the command's letter and a value, as a microcontroller would.
struct AnsweringModel {
    // Keeps an unfinished command between transmit calls, since a command may arrive one byte at a
    // time.
    std::string pending;
    std::string commands;

    static void transmit(void* context, const char* data, size_t length)
    {
        auto* self = static_cast<AnsweringModel*>(context);
        for (size_t i = 0; i < length; ++i) {
            if (data[i] != '\0') {
                self->pending += data[i];
                continue;
            }
            self->commands += self->pending + ";";
            std::string answer = self->pending.substr(0, 1) + "1.2.3";
            // "V" is answered with "V1.2.3", and the extra byte sends the NUL, 7 bytes in all. The
            // answer goes out inside the transmit call, which is why the test can count it right
            // after its last write.
            vx::serialFarEndSend(kLine, answer.c_str(), answer.size() + 1);
            self->pending.clear();
        }
    }
};

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        mFd = vx::open("/tyCo/2", O_RDWR | O_SYNC | O_NONBLOCK);
        // Descriptors 0 to 2 are the standard streams.
        ASSERT_GE(mFd, 3);
        ASSERT_EQ(vx::ioctl(mFd, FIORFLUSH), OK);
    }
    void TearDown() override
    {
        vx::serialFarEndAttach(kLine, nullptr);
        vx::close(mFd);
    }

    int waiting()
    {
        // Preset to -1 so that a failed request cannot pass for an empty line.
        int count = -1;
        EXPECT_EQ(vx::ioctl(mFd, FIONREAD, &count), OK);
        return count;
    }

    int mFd = -1;
};

TEST_F(SerialLine, ModelReceivesWritesAndItsAnswerWaitsToBeRead)
{
    AnsweringModel model;
    vx::SerialFarEnd farEnd{AnsweringModel::transmit, &model};
    ASSERT_EQ(vx::serialFarEndAttach(kLine, &farEnd), OK);
    // The explicit length of 2 takes in the literal's own NUL, which ends the command for the
    // model.
    for (char c : std::string("V", 2)) { // one byte at a time, with the NUL
        ASSERT_EQ(vx::write(mFd, &c, 1), 1);
    }
    EXPECT_EQ(model.commands, "V;");
    ASSERT_EQ(waiting(), 7);
    char answer[16] = {};
    EXPECT_EQ(vx::read(mFd, answer, sizeof(answer)), 7);
    EXPECT_STREQ(answer, "V1.2.3");
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(vx::read(mFd, answer, sizeof(answer)), 0); // non-blocking: nothing waits
}

TEST_F(SerialLine, FlushDiscardsWhatWaitsAndOverflowIsLost)
{
    std::string burst(vx::kSerialRxBufferSize + 100, 'x');
    // The send reports how many bytes fitted; the 100 beyond the buffer size are dropped.
    EXPECT_EQ(vx::serialFarEndSend(kLine, burst.data(), burst.size()), vx::kSerialRxBufferSize);
    EXPECT_EQ(waiting(), static_cast<int>(vx::kSerialRxBufferSize));
    EXPECT_EQ(vx::ioctl(mFd, FIORFLUSH), OK);
    EXPECT_EQ(waiting(), 0);
    vx::serialFarEndSend(kLine, "ab", 2);
    EXPECT_EQ(vx::ioctl(mFd, FIOFLUSH), OK);
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(vx::ioctl(mFd, FIOWFLUSH), OK);
    int unsent = -1;
    EXPECT_EQ(vx::ioctl(mFd, FIONWRITE, &unsent), OK);
    EXPECT_EQ(unsent, 0);
}

TEST_F(SerialLine, BlockingReadWaitsForTheFarEnd)
{
    // A second descriptor without O_NONBLOCK, since a read on mFd returns 0 at once when nothing
    // waits.
    int blocking = vx::open("/tyCo/2", O_RDWR);
    std::string got;
    std::thread reader([&] {
        char buffer[8] = {};
        ssize_t n = vx::read(blocking, buffer, sizeof(buffer));
        got.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    });
    // Gives the reader time to block first. The result does not hang on it: bytes that arrive
    // before the read simply wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    vx::serialFarEndSend(kLine, "late", 4);
    // got is a plain string filled by the reader thread, so it may be read only after the join.
    reader.join();
    EXPECT_EQ(got, "late");

    int on = 1;
    EXPECT_EQ(vx::ioctl(blocking, FIONBIO, &on), OK);
    char c;
    EXPECT_EQ(vx::read(blocking, &c, 1), 0);
    vx::close(blocking);
}

TEST_F(SerialLine, BaudRateAndModeAreTheChannelsOwn)
{
    SIO_CHAN* chan = vx::sysSerialChanGet(kLine);
    ASSERT_NE(chan, nullptr);
    EXPECT_EQ(vx::sysSerialChanGet(vx::kSerialChannels), nullptr);
    EXPECT_EQ(vx::ioctl(mFd, SIO_BAUD_SET, 38400), OK);
    int baud = 0;
    // Set through the descriptor and read through the channel, which shows that both work on one
    // setting. A set request carries the rate itself as its argument, while a get request takes
    // the address of an int.
    EXPECT_EQ(vx::sioIoctl(chan, SIO_BAUD_GET, &baud), OK);
    EXPECT_EQ(baud, 38400);
    EXPECT_EQ(vx::ioctl(mFd, FIOBAUDRATE, 9600), OK);
    EXPECT_EQ(vx::ioctl(mFd, SIO_BAUD_GET, &baud), OK);
    EXPECT_EQ(baud, 9600);
    EXPECT_EQ(vx::sioIoctl(chan, SIO_BAUD_SET, reinterpret_cast<void*>(38400)), OK);

    int mode = 0;
    EXPECT_EQ(vx::sioIoctl(chan, SIO_MODE_SET, reinterpret_cast<void*>(SIO_MODE_POLL)), OK);
    EXPECT_EQ(vx::sioIoctl(chan, SIO_MODE_GET, &mode), OK);
    EXPECT_EQ(mode, SIO_MODE_POLL);
    // The mode is kept by the channel rather than the descriptor, so polling would otherwise stay
    // on after this test.
    EXPECT_EQ(vx::sioIoctl(chan, SIO_MODE_SET, reinterpret_cast<void*>(SIO_MODE_INT)), OK);
    EXPECT_EQ(vx::ioctl(mFd, SIO_MODE_SET, 99), ERROR);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(vx::ioctl(mFd, 0x1777, 0), ERROR);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(vx::ioctl(mFd, FIOISATTY), TRUE);
}

TEST_F(SerialLine, PolledInputAndOutputBypassTheDescriptor)
{
    iotest::RecordingFarEnd recorder;
    vx::SerialFarEnd farEnd = recorder.farEnd();
    vx::serialFarEndAttach(kLine, &farEnd);
    SIO_CHAN* chan = vx::sysSerialChanGet(kLine);
    // Polled calls go straight to the channel: the far end sees the byte without a write, and
    // input that has not arrived gives EAGAIN instead of a wait.
    EXPECT_EQ(vx::sioPollOutput(chan, 'P'), OK);
    EXPECT_EQ(recorder.text(), "P");
    char c = 0;
    EXPECT_EQ(vx::sioPollInput(chan, &c), EAGAIN);
    vx::serialFarEndSend(kLine, "Q", 1);
    EXPECT_EQ(vx::sioPollInput(chan, &c), OK);
    EXPECT_EQ(c, 'Q');
}

TEST_F(SerialLine, OnlyTheLineItselfOpens)
{
    EXPECT_EQ(vx::open("/tyCo/2/x", O_RDWR), ERROR);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vx::open("/tyCo/3", O_RDWR), ERROR);
    EXPECT_EQ(vx::serialFarEndAttach(7, nullptr), ERROR);
}

} // namespace
