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

} // namespace
