// A random source for code that takes one as a function pointer: the draws
// a test scripts, in order. A draw beyond the script fails the test; the
// check at the end fails it when draws are left over.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace scriptedrandom {

struct Script {
    std::vector<int> draws;
    size_t next = 0;
};

inline Script& script()
{
    static Script current;
    return current;
}

// Draws for what follows, replacing any left.
inline void play(std::vector<int> draws) { script() = {std::move(draws), 0}; }

inline int draw()
{
    Script& current = script();
    if (current.next >= current.draws.size()) {
        ADD_FAILURE() << "an unscripted draw";
        return 1;
    }
    return current.draws[current.next++];
}

inline void expectAllDrawn() { EXPECT_EQ(script().next, script().draws.size()) << "draws left over"; }

} // namespace scriptedrandom
