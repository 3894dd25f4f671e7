#include "ixo/foundation/Registration.h"

#include <gtest/gtest.h>

namespace {

class Answer {
public:
    virtual ~Answer() = default;
    virtual int Value() { return 0; }
};

class Seven : public Registration<Answer> {
public:
    int Value() override { return 7; }
};

class Eight : public Registration<Answer> {
public:
    int Value() override { return 8; }
};

TEST(Registration, AnImplementationAnswersWhileItLivesAndTheDefaultsAfter)
{
    EXPECT_EQ(Registered<Answer>::Get().Value(), 0);
    {
        Seven seven;
        EXPECT_EQ(&Registered<Answer>::Get(), &seven);
        EXPECT_EQ(Registered<Answer>::Get().Value(), 7);
    }
    EXPECT_EQ(Registered<Answer>::Get().Value(), 0);
}

// A test's scoped registration over the system's own gives the system's
// back when it ends, not the defaults.
TEST(Registration, ANestedRegistrationGivesBackTheOneItReplaced)
{
    Seven outer;
    {
        Eight inner;
        EXPECT_EQ(Registered<Answer>::Get().Value(), 8);
    }
    EXPECT_EQ(&Registered<Answer>::Get(), &outer);
}

// One that was set over meanwhile is not undone by an earlier one's end.
TEST(Registration, AnEndingRegistrationLeavesALaterOneInPlace)
{
    Answer later;
    Seven seven;
    {
        Eight eight;
        Registered<Answer>::Set(&later);
    }
    EXPECT_EQ(&Registered<Answer>::Get(), &later);
    Registered<Answer>::Set(nullptr);
}

} // namespace
