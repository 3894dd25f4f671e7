#include "ixo/eventlog/UserEventLogManager.h"

#include <gtest/gtest.h>

TEST(UserEventString, IdThenArgumentsInKeyOrder)
{
    EXPECT_EQ(uel::createEventString(102, nullptr), "102:");
    uel::EventArgs none;
    EXPECT_EQ(uel::createEventString(100, &none), "100:");
    uel::EventArgs slot{{"SLOT_NUMBER", "3"}};
    EXPECT_EQ(uel::createEventString(200, &slot), "200:SLOT_NUMBER=\"3\"");
    uel::EventArgs two{{"B", "2"}, {"A", "1"}};
    EXPECT_EQ(uel::createEventString(7, &two), "7:A=\"1\",B=\"2\"");
}
