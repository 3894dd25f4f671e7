#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/debug/DebugChannel.h"

namespace {

struct Parse {
    bool ok;
    std::vector<std::string> words;
};

Parse parse(const std::string& line)
{
    char* argv[kMaxCommandWords + 1] = {};
    int argc = -1;
    Parse result{parseCommandLine(line.c_str(), argc, argv), {}};
    for (int i = 0; i < argc; ++i) {
        result.words.emplace_back(argv[i]);
    }
    freeCommandWords(argc, argv);
    return result;
}

std::string words(int n)
{
    std::string line;
    for (int i = 0; i < n; ++i) {
        line += "w ";
    }
    return line;
}

TEST(ParseCommandLine, SplitsAtBlanksAndKeepsQuotedWordsWhole)
{
    struct Case {
        std::string line;
        bool ok;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"say \"a b\" c", true, {"say", "a b", "c"}},
        {"ab\"cd ef\"gh", true, {"cd ef", "gh"}},
        {"x \"\" y", true, {"x", "", "y"}},
        {"  lead   and  trail  ", true, {"lead", "and", "trail"}},
        {"tab\tis\tpart", true, {"tab\tis\tpart"}},
        {"", true, {}},
        {"    ", true, {}},
        {"open \"quote here", false, {"open", "quote here"}},
        {words(99), true, std::vector<std::string>(99, "w")},
    };
    for (const Case& c : cases) {
        Parse result = parse(c.line);
        EXPECT_EQ(result.ok, c.ok) << c.line;
        EXPECT_EQ(result.words, c.words) << c.line;
    }
}

TEST(ParseCommandLine, AHundredWordsOrMoreFail)
{
    EXPECT_FALSE(parse(words(100)).ok);
    EXPECT_FALSE(parse(words(100) + "x").ok);
    EXPECT_FALSE(parse(words(99) + "last").ok);
    EXPECT_FALSE(parse(words(120)).ok);
}

} // namespace
