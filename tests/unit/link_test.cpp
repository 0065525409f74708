// Reading the program's command-line link: what is shown, what is refused
// and in which words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/link.hpp"
#include "engine/jobs/download_request.hpp"

using tessary::app::read_link;

namespace {

struct Good {
    const char* what;
    std::string argument;
    std::string kind;
    std::vector<std::string> addresses;
};

const Good GOOD[] = {
    {"plain address", "https://v.example/watch?v=1&t=2", "video", {"https://v.example/watch?v=1&t=2"}},
    {"plain address in capitals", "HTTP://V.example/a", "video", {"HTTP://V.example/a"}},
    {"link without kind is a video", "tessary://add?url=https%3A%2F%2Fv.example%2Fw%3Fv%3D1%26t%3D2", "video",
     {"https://v.example/w?v=1&t=2"}},
    {"kind chosen", "tessary://add?url=https%3A%2F%2Fa.example%2F&kind=audio_playlist", "audio_playlist",
     {"https://a.example/"}},
    {"kind first, slash after add", "tessary://add/?kind=image&url=http://i.example/p.png", "image",
     {"http://i.example/p.png"}},
    {"scheme in capitals", "TESSARY://ADD?url=https://v.example/", "video", {"https://v.example/"}},
    {"unknown keys ignored", "tessary://add?x=1&url=https://v.example/&utm=%zz&flag", "video", {"https://v.example/"}},
    {"several addresses in order", "tessary://add?url=https://a.example/1&url=https://a.example/2&kind=video",
     "video", {"https://a.example/1", "https://a.example/2"}},
    {"decoded once only", "tessary://add?url=https://v.example/a%2520b", "video", {"https://v.example/a%20b"}},
    {"plus stays a plus", "tessary://add?url=https://v.example/?q=a+b", "video", {"https://v.example/?q=a+b"}},
    {"UTF-8 decoded", "tessary://add?url=https://v.example/%C3%A9", "video", {"https://v.example/\xC3\xA9"}},
    {"same kind twice", "tessary://add?kind=audio&url=https://v.example/&kind=audio", "audio", {"https://v.example/"}},
};

TEST(Link, GoodLinksGiveTheirKindAndAddresses) {
    for (const Good& c : GOOD) {
        const auto reading = read_link(c.argument);
        ASSERT_TRUE(reading.link) << c.what << ": " << reading.refusal;
        EXPECT_EQ(reading.link->kind, c.kind) << c.what;
        EXPECT_EQ(reading.link->addresses, c.addresses) << c.what;
    }
}

struct Bad {
    const char* what;
    std::string argument;
    std::string words;
};

const std::string longest_address = "https://v.example/" + std::string(tessary::engine::max_address_bytes - 18, 'a');

const Bad BAD[] = {
    {"empty", "", "it is empty."},
    {"another scheme", "file:///etc/passwd", "the address \"file:///etc/passwd\" does not begin with http:// or https://."},
    {"javascript", "tessary://add?url=javascript:alert(1)", "does not begin with http:// or https://."},
    {"an option for the tool", "--exec=rm", "\"--exec=rm\" does not begin with http:// or https://."},
    {"no site", "tessary://add?url=https:///path", "the address \"https:///path\" names no site."},
    {"bare scheme", "https://", "names no site."},
    {"another action", "tessary://remove?url=https://v.example/", "a Tessary link begins with tessary://add?url="},
    {"add with a path", "tessary://addx?url=https://v.example/", "a Tessary link begins with tessary://add?url="},
    {"no address", "tessary://add?kind=video", "it holds no address (url=)."},
    {"nothing after add", "tessary://add", "it holds no address (url=)."},
    {"empty address", "tessary://add?url=", "does not begin with http:// or https://."},
    {"unknown kind", "tessary://add?url=https://v.example/&kind=everything",
     "there is no kind of download called \"everything\"."},
    {"two kinds", "tessary://add?url=https://v.example/&kind=video&kind=audio", "it names two kinds of download."},
    {"bad escape", "tessary://add?url=https%3A%2F%2Fv.example%2", "its url is badly encoded"},
    {"bad escape in kind", "tessary://add?url=https://v.example/&kind=%G1", "its kind is badly encoded"},
    {"encoded twice", "tessary://add?url=https%253A%252F%252Fv.example", "does not begin with http:// or https://."},
    {"NUL", "tessary://add?url=https://v.example/a%00b", "the address holds a NUL character."},
    {"line feed", "tessary://add?url=https://v.example/a%0Ab", "the address holds a line break."},
    {"carriage return", "https://v.example/a\rb", "the address holds a line break."},
    {"not UTF-8", "tessary://add?url=https://v.example/%FF", "the address is not UTF-8 text."},
    {"address over the bound", "tessary://add?url=" + longest_address + "a", "the address is longer than " + std::to_string(tessary::engine::max_address_bytes) + " bytes."},
    {"link over the bound", "tessary://add?url=https://v.example/&x=" + std::string(40000, 'x'),
     "it is longer than 32768 bytes."},
    {"one bad address of two", "tessary://add?url=https://v.example/&url=ftp://f.example/", "\"ftp://f.example/\""},
};

TEST(Link, BadLinksAreRefusedInWords) {
    for (const Bad& c : BAD) {
        const auto reading = read_link(c.argument);
        EXPECT_FALSE(reading.link) << c.what;
        EXPECT_TRUE(reading.refusal.starts_with("This link was refused: ")) << c.what << ": " << reading.refusal;
        EXPECT_NE(reading.refusal.find(c.words), std::string::npos) << c.what << ": " << reading.refusal;
    }
}

TEST(Link, BoundsHoldAtTheirEdge) {
    EXPECT_TRUE(read_link("tessary://add?url=" + longest_address).link);
    std::string twenty = "tessary://add?";
    for (int i = 0; i < 20; ++i) twenty += "url=https://a.example/" + std::to_string(i) + "&";
    EXPECT_TRUE(read_link(twenty).link);
    const auto reading = read_link(twenty + "url=https://a.example/20");
    EXPECT_EQ(reading.refusal, "This link was refused: it holds more than 20 addresses.");
}

}  // namespace
