// The software XOR of two and three buffers against a byte-wise reference,
// over whole passes, in place, and with the bytes around the destination
// watched for stray writes.
#include <gtest/gtest.h>
#include <vector>

#include "ixo/zonemanager/XORBlock.h"

namespace {

constexpr size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0x5C;

// Deterministic bytes, so a failure repeats with the same data. The unsigned arithmetic wraps by
// definition, and the + 1 gives seed 0 a nonzero start. Bits 16 to 23 are taken because the low
// bits of such a generator repeat after short periods.
std::vector<unsigned char> pattern(size_t length, unsigned seed)
{
    std::vector<unsigned char> bytes(length);
    unsigned value = seed * 2654435761u + 1;
    for (unsigned char& b : bytes) {
        value = value * 1103515245u + 12345u;
        b = static_cast<unsigned char>(value >> 16);
    }
    return bytes;
}

// Three sources and a destination, each with guard bytes on both sides.
struct Buffers {
    explicit Buffers(size_t length) : length(length)
    {
        // Buffer 3, the destination, is filled with a pattern too. That gives the accumulating
        // calls old contents to fold in, and makes a destination that was never written differ
        // from the expected result.
        for (unsigned i = 0; i < 4; ++i) {
            std::vector<unsigned char> guarded(length + 2 * kGuard, kGuardByte);
            std::vector<unsigned char> body = pattern(length, i);
            std::copy(body.begin(), body.end(), guarded.begin() + kGuard);
            storage.push_back(guarded);
        }
    }
    unsigned char* at(unsigned i) { return storage[i].data() + kGuard; }
    // Returns a copy, so a result taken before an XOR call keeps the old contents even when that
    // call overwrites the buffer.
    std::vector<unsigned char> bytes(unsigned i) { return {at(i), at(i) + length}; }
    bool guardsIntact(unsigned i)
    {
        for (size_t k = 0; k < kGuard; ++k) {
            // The rear guard starts right after the body. At length 0 the two guards adjoin, at
            // bytes 0 to 63 and 64 to 127, so any write at all shows up.
            if (storage[i][k] != kGuardByte || storage[i][kGuard + length + k] != kGuardByte) {
                return false;
            }
        }
        return true;
    }

    size_t length;
    std::vector<std::vector<unsigned char>> storage;
};

std::vector<unsigned char> reference(const std::vector<std::vector<unsigned char>>& sources)
{
    // Starting from zero makes the first source pass through unchanged. The list must not be
    // empty, and each source must be at least as long as the first, whose size sets the loop's
    // limit.
    std::vector<unsigned char> out(sources.front().size(), 0);
    for (const auto& s : sources) {
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] ^= s[i];
        }
    }
    return out;
}

class XORBlockLengths : public ::testing::TestWithParam<size_t> {};

TEST_P(XORBlockLengths, TwoAndThreeSourcesMatchTheByteWiseXor)
{
    Buffers two(GetParam());
    const auto expectTwo = reference({two.bytes(0), two.bytes(1)});
    EXPECT_EQ(XORBlock(two.at(0), two.at(1), two.at(3), GetParam()).value, StatusCode::Success);
    EXPECT_EQ(two.bytes(3), expectTwo);
    EXPECT_TRUE(two.guardsIntact(3));

    Buffers three(GetParam());
    const auto expectThree = reference({three.bytes(0), three.bytes(1), three.bytes(2)});
    EXPECT_EQ(XORBlock(three.at(0), three.at(1), three.at(2), three.at(3), GetParam()).value, StatusCode::Success);
    EXPECT_EQ(three.bytes(3), expectThree);
    EXPECT_TRUE(three.guardsIntact(3));
}

TEST_P(XORBlockLengths, AccumulatingXorsTheSourcesIntoTheDestination)
{
    Buffers two(GetParam());
    // The destination's old contents count as one more source, so they must be captured before the
    // call replaces them.
    const auto expectTwo = reference({two.bytes(0), two.bytes(1), two.bytes(3)});
    EXPECT_EQ(XORBlockAccumulate(two.at(0), two.at(1), two.at(3), GetParam()).value, StatusCode::Success);
    EXPECT_EQ(two.bytes(3), expectTwo);
    EXPECT_TRUE(two.guardsIntact(3));

    Buffers three(GetParam());
    const auto expectThree = reference({three.bytes(0), three.bytes(1), three.bytes(2), three.bytes(3)});
    EXPECT_EQ(XORBlockAccumulate(three.at(0), three.at(1), three.at(2), three.at(3), GetParam()).value,
              StatusCode::Success);
    EXPECT_EQ(three.bytes(3), expectThree);
    EXPECT_TRUE(three.guardsIntact(3));
}

// 0 writes nothing; 128 and 256 are one and two passes; 132 is a pass and
// one word more, which must stop at the last word.
INSTANTIATE_TEST_SUITE_P(Lengths, XORBlockLengths, ::testing::Values(0, 128, 256, 4096, 65536, 132));

TEST(XORBlock, TheDestinationMayBeASource)
{
    // The three-source form is tried with each source as destination. The pair form uses
    // destination % 2, giving 0, 1, 0. Expected values are computed first because the call
    // destroys one of its inputs.
    for (unsigned destination = 0; destination < 3; ++destination) {
        Buffers in(4096);
        const auto expectThree = reference({in.bytes(0), in.bytes(1), in.bytes(2)});
        EXPECT_EQ(XORBlock(in.at(0), in.at(1), in.at(2), in.at(destination), 4096).value, StatusCode::Success);
        EXPECT_EQ(in.bytes(destination), expectThree) << "destination is source " << destination;

        Buffers pair(4096);
        const auto expectTwo = reference({pair.bytes(0), pair.bytes(1)});
        EXPECT_EQ(XORBlock(pair.at(0), pair.at(1), pair.at(destination % 2), 4096).value, StatusCode::Success);
        EXPECT_EQ(pair.bytes(destination % 2), expectTwo) << "destination is source " << destination % 2;
    }
}

TEST(XORBlock, AccumulatingIntoASourceUsesItsOldContents)
{
    Buffers in(256);
    const auto b = in.bytes(1);
    // The destination must be folded in as it was before the call. Storing a ^ b there first and
    // then XORing the destination in would combine the value with itself and leave zeros instead
    // of b.
    EXPECT_EQ(XORBlockAccumulate(in.at(0), in.at(1), in.at(0), 256).value, StatusCode::Success);
    EXPECT_EQ(in.bytes(0), b) << "a ^ a ^ b";
}

} // namespace
