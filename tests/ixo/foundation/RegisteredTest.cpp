/*
 * Checks that the registration slot for an interface answers with a default object whenever no
 * implementation is set.
 */
#include "ixo/foundation/Registered.h"

#include <gtest/gtest.h>

namespace {

class Answer {
public:
    virtual ~Answer() = default;
    virtual int Value() { return 0; }
};

class FortyTwo : public Answer {
public:
    int Value() override { return 42; }
};

TEST(Registered, TheDefaultsAnswerUntilAnImplementationIsSetAndAfterItIsCleared)
{
    EXPECT_EQ(Registered<Answer>::Get().Value(), 0);
    FortyTwo implementation;
    Registered<Answer>::Set(&implementation);
    EXPECT_EQ(&Registered<Answer>::Get(), &implementation);
    EXPECT_EQ(Registered<Answer>::Get().Value(), 42);
    // The slot points at the local object, so it is emptied before that object is destroyed.
    Registered<Answer>::Set(nullptr);
    EXPECT_EQ(Registered<Answer>::Get().Value(), 0);
}

} // namespace
