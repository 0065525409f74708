// The host's messages to a page as text: the JSON writer that replaces a
// tree per log line, and the outbox that holds the texts until a frame takes
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "bridge/outbox.hpp"
#include "bridge/protocol.hpp"

using tessary::Json;
using tessary::bridge::CallWriter;
using tessary::bridge::Outbox;

namespace {

std::string written(const Json& value) {
    std::string out = "kept:";
    tessary::append_json(out, value);
    return out.substr(5);
}

TEST(MessageText, WritesWhatTheLibraryWrites) {
    const Json cases[] = {
        "plain",
        "quote \" backslash \\ slash /",
        "controls \b\f\n\r\t \x01\x1f end",
        "UTF-8 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 and U+FFFD \xEF\xBF\xBD",
        Json::object({{"status", "downloading"}, {"percent", 26.5}, {"item", 3}, {"title", nullptr}}),
        Json::array({true, false, -7, 18446744073709551615ULL, 0.1, 1e300, Json::array(), Json::object()}),
    };
    for (const Json& value : cases) {
        EXPECT_EQ(written(value), value.dump()) << value.dump();
    }
    // Whole doubles keep their point, as the library writes them.
    EXPECT_EQ(written(42.0), "42.0");
}

TEST(MessageText, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        std::string out;
        tessary::append_json_string(out, c.bytes);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(Json::parse(out).get<std::string>(), tessary::utf8::sanitize(c.bytes));
    }
}

TEST(MessageText, ACallIsWrittenArgumentByArgument) {
    std::string out = "earlier text stays;";
    CallWriter(out, "update_progress").text_arg("tab\xFF").json_arg(Json{{"status", "finished"}}).end();
    EXPECT_EQ(out, "earlier text stays;"
                   R"({"call":"update_progress","args":["tab)" "\xEF\xBF\xBD" R"(",{"status":"finished"}]})");
    EXPECT_EQ(tessary::bridge::call_message("handle_log", Json::array({"line\n"})),
              R"({"call":"handle_log","args":["line\n"]})");
}

// Pushes plain messages and a tab's progress records, then reads one frame.
struct Step {
    std::string text;
    std::string state;
    Outbox::StatePart part = Outbox::StatePart::current;
};

std::string frame_after(Outbox& outbox, const std::vector<Step>& steps, std::size_t max_bytes = 1 << 20) {
    for (const Step& step : steps) outbox.push({step.text, step.state, step.part});
    std::string frame;
    outbox.take_frame(frame, max_bytes);
    return frame;
}

TEST(Outbox, ANewerRecordTakesTheWaitingOnesPlaceAndAnEndIsNeverReplaced) {
    const auto last = Outbox::StatePart::last;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string frame;
    };
    const Case cases[] = {
        {"one message travels alone", {{"1", ""}}, "1"},
        {"a newer record takes the older one's place", {{"1", "s"}, {"2", ""}, {"3", "s"}}, "[3,2]"},
        {"states are apart", {{"1", "s"}, {"2", "t"}, {"3", "s"}, {"4", "t"}}, "[3,4]"},
        {"an end is never replaced and what follows queues after it",
         {{"1", "s"}, {"9", "s", last}, {"2", "s"}, {"3", "s"}}, "[1,9,3]"},
    };
    for (const Case& c : cases) {
        Outbox outbox(1 << 20);
        EXPECT_EQ(frame_after(outbox, c.steps), c.frame) << c.what;
    }
}

TEST(Outbox, FramesAreBoundedAndARecordSentIsNotReplacedAfterwards) {
    Outbox outbox(1 << 20);
    EXPECT_EQ(frame_after(outbox, {{"aaaa", ""}, {"bb", "s"}, {"cc", ""}, {"dd", ""}}, 6), "[aaaa,bb]");
    EXPECT_EQ(frame_after(outbox, {{"ee", "s"}}), "[cc,dd,ee]");
    // One message larger than a frame still leaves, alone.
    EXPECT_EQ(frame_after(outbox, {{std::string(10, 'x'), ""}, {"ff", ""}}, 4), std::string(10, 'x'));
    EXPECT_EQ(frame_after(outbox, {}), "ff");
    EXPECT_EQ(frame_after(outbox, {}), "");
    // Far more than one buffer's worth, taken a frame at a time, in order.
    std::string expected;
    for (int i = 0; i < 50000; ++i) {
        outbox.push({std::to_string(i)});
        if (i % 7 == 0) outbox.push({"p" + std::to_string(i), "s"});
    }
    std::string all;
    std::string frame;
    while (outbox.take_frame(frame, 1000) > 0) all += frame;
    EXPECT_EQ(outbox.bytes(), 0u);
    EXPECT_NE(all.find(",49999]"), std::string::npos);
    EXPECT_NE(all.find("[0,p49994,1,"), std::string::npos);
}

TEST(Outbox, WhatWaitsMovesWithItsStatesAndWakesTheNewOutbox) {
    Outbox held(1 << 20);
    std::atomic<int> woken{0};
    Outbox page(1 << 20, [&] { ++woken; });
    held.push({"1", "s"});
    held.push({"2", ""});
    held.move_into(page);
    EXPECT_EQ(held.bytes(), 0u);
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(frame_after(page, {{"3", "s"}}), "[3,2]");
}

TEST(Outbox, AWaiterGoesOnOnceThereIsRoomOrTheOutboxCloses) {
    for (bool closing : {false, true}) {
        Outbox outbox(10);
        outbox.push({"0123456789"});
        outbox.push({"abc"});
        std::atomic<bool> waited{false};
        std::atomic<bool> open{false};
        std::thread waiter([&] {
            open = outbox.wait_while_full();
            waited = true;
        });
        std::string frame;
        if (closing) {
            outbox.close();
        } else {
            outbox.take_frame(frame, 10);  // the first message: 3 bytes left, room again
        }
        waiter.join();
        EXPECT_TRUE(waited);
        EXPECT_EQ(open, !closing);
        EXPECT_EQ(outbox.push({"x"}), !closing);
    }
}

}  // namespace
