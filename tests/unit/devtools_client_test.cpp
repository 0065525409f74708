// The DevTools pipe's framing, the cookies of a Storage.getCookies answer
// and the addresses the sign-in window opens: no browser here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/devtools_client.hpp"
#include "app/sign_in_window.hpp"
#include "engine/cookies/cookie_file.hpp"
#include "scratch_folder.hpp"

namespace tessary::app {
namespace {

// A byte stream that hands out its bytes in pieces of the given sizes (the
// last size repeats), then ends.
class PieceStream {
public:
    PieceStream(std::string bytes, std::vector<std::size_t> pieces) : bytes_(std::move(bytes)), pieces_(std::move(pieces)) {}
    std::size_t read(char* buffer, std::size_t size) {
        // The index stops at the last size, which then repeats. The list must not be empty, or
        // size() - 1 would wrap round.
        std::size_t piece = pieces_[std::min(next_piece_, pieces_.size() - 1)];
        ++next_piece_;
        // The smallest of the planned piece, the room in the buffer and what is left. When nothing
        // is left it gives 0, which tells the reader that the stream has ended; a planned size of
        // 0 would look the same.
        std::size_t count = std::min({piece, size, bytes_.size() - offset_});
        std::memcpy(buffer, bytes_.data() + offset_, count);
        offset_ += count;
        return count;
    }

private:
    std::string bytes_;
    std::vector<std::size_t> pieces_;
    std::size_t next_piece_ = 0;
    std::size_t offset_ = 0;
};

std::vector<std::string> all_messages(PieceStream& stream, std::size_t bound = 1024) {
    // The reader's callback holds the stream by reference, so the stream must live as long as the
    // reader. An error from next() leaves this function, and the messages gathered so far are
    // lost.
    NulFrameReader reader([&stream](char* buffer, std::size_t size) { return stream.read(buffer, size); }, bound);
    std::vector<std::string> messages;
    while (auto message = reader.next()) messages.push_back(*message);
    return messages;
}

std::string nul_joined(const std::vector<std::string>& messages) {
    std::string bytes;
    // The NUL follows every message, the last one too. A message without it counts as cut short.
    for (const auto& message : messages) bytes += message + '\0';
    return bytes;
}

TEST(NulFrameReader, CutsMessagesWhateverPiecesTheyArriveIn) {
    // The empty string gives two NULs in a row and must come out as a message of its own, not be
    // skipped or taken for the end.
    const std::vector<std::string> messages{R"({"id":1})", "", R"({"method":"Target.targetCreated","params":{}})",
                                            std::string(3000, 'x')};
    // One byte at a time, every message in one read, and pieces that cut a
    // NUL from its message.
    for (std::vector<std::size_t> pieces : {std::vector<std::size_t>{1}, {1 << 20}, {7, 3, 9}}) {
        // The bound of 4096 leaves room for the longest message, 3000 bytes, so only the cutting
        // is tested here.
        PieceStream stream(nul_joined(messages), pieces);
        EXPECT_EQ(all_messages(stream, 4096), messages) << "first piece " << pieces.front();
    }
}

TEST(NulFrameReader, RefusesAMessageOverTheBoundAndOneCutShort) {
    PieceStream large(nul_joined({"small", std::string(2000, 'y')}), {100});
    NulFrameReader reader([&large](char* b, std::size_t s) { return large.read(b, s); }, 1024);
    // A good message before the large one is still delivered; the error comes only with the next
    // call.
    EXPECT_EQ(reader.next(), "small");
    EXPECT_THROW(reader.next(), DevToolsError);

    // The stream ends without a NUL after the second message. That must be an error, not a quiet
    // end with half an answer.
    PieceStream cut(nul_joined({"whole"}) + R"({"id":2,"res)", {5});
    try {
        all_messages(cut);
        FAIL() << "a message cut short was taken";
    } catch (const DevToolsError& e) {
        EXPECT_STREQ(e.what(), "The browser's connection closed in the middle of a message.");
    }
}

TEST(NulFrameReader, TakesAMessageJustAtTheBound) {
    // The bound counts the message without its NUL: 1024 bytes pass, although 1025 go through the
    // pipe.
    PieceStream stream(nul_joined({std::string(1024, 'z')}), {300});
    EXPECT_EQ(all_messages(stream, 1024), std::vector<std::string>{std::string(1024, 'z')});
}

TEST(CookiesFromDevTools, MapsEachKindOfCookie) {
    const Json answer = Json::parse(R"({"cookies": [
        {"name": "sid", "value": "abc", "domain": "shop.example", "path": "/", "expires": -1, "size": 6,
         "httpOnly": true, "secure": true, "session": true, "sameSite": "Lax"},
        {"name": "pref", "value": "dark", "domain": ".example.com", "path": "/account", "expires": 1893456000.75,
         "httpOnly": false, "secure": false, "session": false},
        {"name": "odd", "value": "", "domain": "127.0.0.1", "path": "/", "expires": "soon", "secure": "yes"},
        {"name": 5, "value": "no name", "domain": "x.example"},
        "not a cookie"
    ]})");
    const std::vector<engine::Cookie> cookies = cookies_from_devtools(answer);
    // Five elements go in. The one whose name is a number and the one that is a plain string are
    // dropped without an error. The loop below also needs exactly this size to stay inside
    // `expected`.
    ASSERT_EQ(cookies.size(), 3u);

    struct Expected {
        const char* domain;
        bool include_subdomains;
        const char* path;
        bool secure;
        bool http_only;
        std::int64_t expires;
        const char* name;
        const char* value;
    };
    const Expected expected[] = {
        // A session cookie, host-only, Secure and HttpOnly.
        {"shop.example", false, "/", true, true, 0, "sid", "abc"},
        // A dot domain reaches subdomains; the fraction of a second is cut.
        {".example.com", true, "/account", false, false, 1893456000, "pref", "dark"},
        // Fields of the wrong type count as absent, never as an error.
        {"127.0.0.1", false, "/", false, false, 0, "odd", ""},
    };
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(cookies[i].domain, expected[i].domain);
        EXPECT_EQ(cookies[i].include_subdomains, expected[i].include_subdomains);
        EXPECT_EQ(cookies[i].path, expected[i].path);
        EXPECT_EQ(cookies[i].secure, expected[i].secure);
        EXPECT_EQ(cookies[i].http_only, expected[i].http_only);
        EXPECT_EQ(cookies[i].expires, expected[i].expires);
        EXPECT_EQ(cookies[i].name, expected[i].name);
        EXPECT_EQ(cookies[i].value, expected[i].value);
    }
    // Bad single cookies are passed over, but an answer without a "cookies" list is refused, so it
    // cannot pass for a profile that has none.
    EXPECT_THROW(cookies_from_devtools(Json::parse(R"({"cookie": []})")), DevToolsError);
    EXPECT_THROW(cookies_from_devtools(Json::array()), DevToolsError);
}

// A profile with 50,000 cookies: one answer of some megabytes, read off
// the pipe, mapped and written whole, and the file reads back.
TEST(CookiesFromDevTools, FiftyThousandCookiesGoFromTheAnswerIntoTheFile) {
    constexpr int count = 50'000;
    Json cookies = Json::array();
    for (int i = 0; i < count; ++i) {
        // 500 domains with 100 cookies each. The number in the name keeps all of them distinct,
        // and every second one is HttpOnly, so both forms of line get written.
        cookies.push_back({{"name", "c" + std::to_string(i)}, {"value", std::string(64, 'v')},
                           {"domain", ".site" + std::to_string(i % 500) + ".example"}, {"path", "/"},
                           {"expires", 1893456000 + i}, {"httpOnly", i % 2 == 0}, {"secure", true}});
    }
    // Wrapped as the browser answers a command, with the id beside the result. Only the "result"
    // part goes to cookies_from_devtools below.
    const std::string answer = Json{{"id", 1}, {"result", {{"cookies", cookies}}}}.dump();
    PieceStream stream(answer + '\0', {64 * 1024});
    // Uses the real bound in place of the small default of 1024, so this also shows that
    // max_devtools_message has room for a profile of this size.
    const std::vector<std::string> messages = all_messages(stream, max_devtools_message);
    ASSERT_EQ(messages.size(), 1u);

    const std::vector<engine::Cookie> mapped = cookies_from_devtools(parse_outside_json(messages[0])["result"]);
    ASSERT_EQ(mapped.size(), static_cast<std::size_t>(count));
    test::ScratchFolder folder;
    EXPECT_EQ(engine::write_cookie_file(folder / "cookies.txt", mapped).written, static_cast<std::size_t>(count));
    const engine::CookieFileRead read = engine::read_cookie_file(folder / "cookies.txt");
    EXPECT_TRUE(read.errors.empty());
    EXPECT_EQ(read.cookies.size(), static_cast<std::size_t>(count));
}

TEST(SignInAddress, OnlyHttpAndHttpsAddressesOpen) {
    // 9,020 characters and well formed otherwise, so only its length can be the reason for
    // refusal.
    const std::string long_address = "https://example.com/" + std::string(9000, 'a');
    struct Row {
        std::string address;
        bool opens;
    };
    // The row with the two dashes matters because the address ends up as an argument to the
    // browser, which would read it as a switch. The scheme is accepted in capitals too.
    const Row rows[] = {
        {"https://example.com/login", true},
        {"HTTP://127.0.0.1:8080/", true},
        {"", false},
        {"example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--remote-debugging-port=9222", false},
        {"https://", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n", false},
        {long_address, false},
    };
    for (const Row& row : rows) {
        // The function returns a problem or nothing, so an address opens when there is none. The
        // message shows just 40 characters to keep the long row readable.
        EXPECT_EQ(!sign_in_address_problem(row.address).has_value(), row.opens) << row.address.substr(0, 40);
    }
}

TEST(SignInBrowserArguments, UseThePipeAndTheOwnProfileNeverAPort) {
    const auto arguments = sign_in_browser_arguments("/data/signin-profile", "https://example.com/");
    // The address has to be the last argument, after all the switches.
    EXPECT_EQ(arguments.back(), "https://example.com/");
    auto has = [&](const std::string& argument) {
        return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    };
    EXPECT_TRUE(has("--user-data-dir=/data/signin-profile"));
    EXPECT_TRUE(has("--remote-debugging-pipe"));
    EXPECT_TRUE(has("--no-first-run"));
    // Searches inside each argument, so the switch is found with any port number after it.
    for (const auto& argument : arguments) EXPECT_EQ(argument.find("--remote-debugging-port"), std::string::npos);
}

// The sign-in window reaches the user's sites, Google's among them, but none
// of the servers the browser asks for itself; one --disable-features, since
// a second would replace the first.
TEST(SignInBrowserArguments, TurnOffGooglesServicesForTheBrowserButNoSite) {
    const auto arguments = sign_in_browser_arguments("/data/signin-profile", "https://accounts.google.com/");
    std::vector<std::string> rules, disabled;
    for (const auto& argument : arguments) {
        if (argument.starts_with("--host-resolver-rules=")) rules.push_back(argument);
        if (argument.starts_with("--disable-features=")) disabled.push_back(argument);
    }
    ASSERT_EQ(rules.size(), 1u);
    for (const char* service : {"MAP update.googleapis.com ~NOTFOUND", "MAP clients2.google.com ~NOTFOUND",
                                "MAP content-autofill.googleapis.com ~NOTFOUND"}) {
        EXPECT_NE(rules[0].find(service), std::string::npos) << service;
    }
    for (const char* site : {"MAP *", "accounts.google.com", "www.google.com", "youtube"}) {
        EXPECT_EQ(rules[0].find(site), std::string::npos) << site;
    }
    ASSERT_EQ(disabled.size(), 1u);
    EXPECT_NE(disabled[0].find("AutofillServerCommunication"), std::string::npos);
}

// A new sign-in profile starts without search suggestions, Autofill or
// prediction; settings already there (the user's own) are kept as they are.
TEST(PrepareSignInProfile, SettlesANewProfileAndKeepsAnOldOne) {
    test::ScratchFolder scratch;
    const auto fresh = scratch / "fresh";
    prepare_sign_in_profile(fresh);
    const std::string written = test::read_bytes(fresh / "Default" / "Preferences");
    const Json settings = Json::parse(written);
    EXPECT_EQ(settings["search"]["suggest_enabled"], false);
    EXPECT_EQ(settings["autofill"]["profile_enabled"], false);
    EXPECT_EQ(settings["net"]["network_prediction_options"], 2);
#ifndef _WIN32
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(fresh / "Default" / "Preferences").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif

    const auto used = scratch / "used";
    std::filesystem::create_directories(used / "Default");
    test::write_bytes(used / "Default" / "Preferences", R"({"search":{"suggest_enabled":true}})");
    prepare_sign_in_profile(used);
    EXPECT_EQ(test::read_bytes(used / "Default" / "Preferences"), R"({"search":{"suggest_enabled":true}})");
}

}  // namespace
}  // namespace tessary::app
