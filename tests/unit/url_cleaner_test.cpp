// Cleaning YouTube addresses for single-item downloads.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/jobs/youtube_url.hpp"

using tessary::engine::utils::clean_youtube_url;

namespace {

// One address and what cleaning makes of it. Where both texts are equal the row asserts that the
// address is left exactly as it was.
struct Case {
    const char* what;
    // May hold raw bytes, control characters and line breaks, since the cleaner gets text as it
    // was pasted, not a checked address.
    std::string url;
    // Compared byte for byte, so the case of escapes matters: %2f must come out as %2F.
    std::string cleaned;
};

// A watch address keeps its first non-empty v; with none, nothing changes, not even the fragment.
// Other non-empty YouTube paths lose query and fragment. The value is decoded and encoded again:
// a%7eb%20c+d becomes a~b+c+d, since %7e is a plain ~ and both %20 and + mean a space, written as
// +. A byte that is not whole UTF-8 becomes U+FFFD, so a%C3 gives a%EF%BF%BD, while the % in a%4
// lacks a digit, counts as text and is escaped itself, giving a%254.
const Case CASES[] = {
    {"watch URL keeps only v", "https://www.youtube.com/watch?v=abc123&list=PL1&t=42s&si=track#frag",
     "https://www.youtube.com/watch?v=abc123"},
    {"v need not come first", "https://www.youtube.com/watch?feature=share&v=xyz", "https://www.youtube.com/watch?v=xyz"},
    {"first v wins", "https://m.youtube.com/watch?v=one&v=two", "https://m.youtube.com/watch?v=one"},
    {"empty v is ignored, later one used", "https://www.youtube.com/watch?v=&v=two", "https://www.youtube.com/watch?v=two"},
    {"empty v only: unchanged", "https://www.youtube.com/watch?v=&list=PL1#x", "https://www.youtube.com/watch?v=&list=PL1#x"},
    {"no v: unchanged", "https://www.youtube.com/watch?list=PL1", "https://www.youtube.com/watch?list=PL1"},
    {"no query: unchanged", "https://www.youtube.com/watch", "https://www.youtube.com/watch"},
    {"piece without = dropped", "https://www.youtube.com/watch?flag&v=a", "https://www.youtube.com/watch?v=a"},
    {"escapes decoded and re-encoded", "https://www.youtube.com/watch?v=a%7eb%20c+d", "https://www.youtube.com/watch?v=a~b+c+d"},
    {"encoded name counts", "https://www.youtube.com/watch?%76=abc", "https://www.youtube.com/watch?v=abc"},
    {"reserved characters upper-case escaped", "https://www.youtube.com/watch?v=a%2fb%3D", "https://www.youtube.com/watch?v=a%2Fb%3D"},
    {"non-ASCII value encoded as UTF-8", "https://www.youtube.com/watch?v=%C3%A9\xC3\xBC", "https://www.youtube.com/watch?v=%C3%A9%C3%BC"},
    {"bad escape becomes U+FFFD", "https://www.youtube.com/watch?v=a%C3", "https://www.youtube.com/watch?v=a%EF%BF%BD"},
    {"escape cut by raw non-ASCII", "https://www.youtube.com/watch?v=%C3\xC3\xA9", "https://www.youtube.com/watch?v=%EF%BF%BD%C3%A9"},
    {"unfinished escape kept literally", "https://www.youtube.com/watch?v=a%4", "https://www.youtube.com/watch?v=a%254"},
    {"trailing spaces become +", "https://www.youtube.com/watch?v=abc  ", "https://www.youtube.com/watch?v=abc++"},
    {"leading spaces and separators dropped", " \x1f\thttps://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc"},
    {"leading control that is no white space: unchanged", "\x01https://www.youtube.com/watch?v=abc&x",
     "\x01https://www.youtube.com/watch?v=abc&x"},
    {"tabs and line breaks removed inside", "https://www.you\ttube.com/wa\r\ntch?v=a\nbc", "https://www.youtube.com/watch?v=abc"},
    {"short link loses query and fragment", "https://youtu.be/abc123?si=track&t=5#x", "https://youtu.be/abc123"},
    {"other YouTube path loses query", "https://www.youtube.com/shorts/abc?feature=share", "https://www.youtube.com/shorts/abc"},
    {"parameters kept", "https://www.youtube.com/embed/abc;p=1?x=2", "https://www.youtube.com/embed/abc;p=1"},
    {"empty parameters dropped", "https://www.youtube.com/embed/abc;?x=2", "https://www.youtube.com/embed/abc"},
    {"parameters only in last segment", "https://www.youtube.com/a;b/c?x", "https://www.youtube.com/a;b/c"},
    {"watch with parameters", "https://www.youtube.com/watch;p?v=a&b=c", "https://www.youtube.com/watch;p?v=a"},
    {"empty path: unchanged", "https://www.youtube.com?v=abc#t", "https://www.youtube.com?v=abc#t"},
    {"other host: unchanged", "https://vimeo.com/watch?v=1&x=2", "https://vimeo.com/watch?v=1&x=2"},
    {"host match is case-sensitive", "https://www.YouTube.com/watch?v=1&x=2", "https://www.YouTube.com/watch?v=1&x=2"},
    {"youtube.com in path only: unchanged", "https://example.org/youtube.com/watch?v=1&x", "https://example.org/youtube.com/watch?v=1&x"},
    {"http: passes", "http://youtube.com/watch?v=1&x=2", "http://youtube.com/watch?v=1"},
    {"http: without // has no host", "http:youtube.com/watch?v=1&x=2", "http:youtube.com/watch?v=1&x=2"},
    {"https: without //: unchanged", "https:youtube.com/watch?v=1&x=2", "https:youtube.com/watch?v=1&x=2"},
    {"not a web address", "ftp://youtube.com/watch?v=1&x=2", "ftp://youtube.com/watch?v=1&x=2"},
    {"scheme check is case-sensitive", "HTTPS://youtube.com/watch?v=1&x=2", "HTTPS://youtube.com/watch?v=1&x=2"},
    {"empty", "", ""},
    {"unicode space before scheme passes the first test only", "\xE3\x80\x80https://youtube.com/watch?v=1&x",
     "\xE3\x80\x80https://youtube.com/watch?v=1&x"},
    {"matched brackets are fine", "https://[::1]/watch?v=1&x", "https://[::1]/watch?v=1&x"},
};

}  // namespace

TEST(CleanYoutubeUrl, FollowsTheCleaningRules) {
    // The row's description is printed on a failure, because several addresses differ only by a
    // character that is hard to see in the output.
    for (const Case& c : CASES) EXPECT_EQ(clean_youtube_url(c.url), c.cleaned) << c.what;
}

TEST(CleanYoutubeUrl, UnmatchedBracketInTheHostFailsTheRequest) {
    // Either bracket alone is enough to fail. example.org fails too although it is no YouTube
    // host, so the brackets are checked before the host is compared; a change that tested the host
    // first would return it unchanged. The matched pair in [::1] is accepted in the table above.
    for (std::string url : {"https://[::1/watch?v=1", "http://youtube.com]/x", "https://example.org[/x"})
        EXPECT_THROW(clean_youtube_url(url), std::invalid_argument) << url;
    // Text that is no web address is never split.
    EXPECT_EQ(clean_youtube_url("ftp://[::1/x"), "ftp://[::1/x");
}
