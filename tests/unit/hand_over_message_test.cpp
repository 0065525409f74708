// What the running program takes from a later start's message, and the
// bound on hand-overs a second.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/program_instance.hpp"

using namespace tessary::app;

namespace {

const std::string token = "0123456789abcdef0123456789abcdef";

struct Case {
    const char* what;
    std::string message;
    std::optional<std::string> argument;
};

const Case CASES[] = {
    {"a link", hand_over_message(token, "tessary://add?url=https://v.example/"), "tessary://add?url=https://v.example/"},
    {"no link", hand_over_message(token, ""), ""},
    {"line breaks stay in the argument", hand_over_message(token, "a\nb"), "a\nb"},
    {"another token", hand_over_message("1123456789abcdef0123456789abcdef", "x"), std::nullopt},
    {"a shorter token", hand_over_message(token.substr(1), "x"), std::nullopt},
    {"a longer token", hand_over_message(token + "0", "x"), std::nullopt},
    {"no token", hand_over_message("", "x"), std::nullopt},
    {"token with no line end", "tessary-hand-over 1\n" + token, std::nullopt},
    {"another greeting", "tessary-hand-over 2\n" + token + "\nx", std::nullopt},
    {"nothing", "", std::nullopt},
};

TEST(HandOverMessage, OnlyThisRunsTokenIsTaken) {
    for (const Case& c : CASES) EXPECT_EQ(handed_argument(c.message, token), c.argument) << c.what;
}

TEST(HandOverRate, AtMostTheBoundInAnySecond) {
    HandOverRate rate(3);
    const auto start = HandOverRate::Clock::time_point{} + std::chrono::hours(1);
    using std::chrono::milliseconds;
    EXPECT_TRUE(rate.allow(start));
    EXPECT_TRUE(rate.allow(start + milliseconds(100)));
    EXPECT_TRUE(rate.allow(start + milliseconds(200)));
    EXPECT_FALSE(rate.allow(start + milliseconds(300)));
    EXPECT_FALSE(rate.allow(start + milliseconds(999)));
    // A refused one is not counted: the first ages out at one second.
    EXPECT_TRUE(rate.allow(start + milliseconds(1000)));
    EXPECT_FALSE(rate.allow(start + milliseconds(1050)));
    EXPECT_TRUE(rate.allow(start + milliseconds(1100)));
}

}  // namespace
