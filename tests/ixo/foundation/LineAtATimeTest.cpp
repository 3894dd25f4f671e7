// What a line-at-a-time buffer hands on, write by write.
#include "ixo/foundation/LineAtATime.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Records each handing-on as one write.
class Writes : public std::streambuf {
public:
    // One entry for each call made by the buffer under test, so a line handed on in two pieces
    // would show as two entries.
    std::vector<std::string> seen;
    int syncs = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        seen.emplace_back(s, size_t(n));
        return n;
    }
    // A single character handed on is recorded as a write of its own instead of being missed.
    int_type overflow(int_type c) override
    {
        seen.emplace_back(1, traits_type::to_char_type(c));
        return c;
    }
    int sync() override
    {
        ++syncs;
        return 0;
    }
};

TEST(LineAtATime, PiecesOfALineGoOnTogetherAtItsEndOrAtAFlush)
{
    // Declared outside the block, because the buffer still writes to it while being destroyed at
    // the block's end.
    Writes to;
    {
        LineAtATime lines(&to);
        std::ostream out(&lines);
        out << "Number of message queued    : " << 0 << '\n';
        EXPECT_EQ(to.seen, std::vector<std::string>{"Number of message queued    : 0\n"});
        out << "two\nthree"
            << "\nfour";
        EXPECT_EQ(to.seen, (std::vector<std::string>{"Number of message queued    : 0\n", "two\n", "three\n"}))
            << "each line once it ends, the rest held";
        out << std::flush;
        EXPECT_EQ(to.seen.back(), "four") << "a flush hands on what is held";
        EXPECT_GE(to.syncs, 1);
        out << "left";
        // Three lines and the flushed piece make four; the new text is still held.
        EXPECT_EQ(to.seen.size(), 4u);
    }
    EXPECT_EQ(to.seen.back(), "left") << "what is held goes when the buffer goes";
}

} // namespace
