// yt-dlp's description of an address as the prober reads it: whatever the
// page behind the address made yt-dlp print, reading it either fails with
// the prober's own error or gives the answer's seventeen members, of their
// types, with heights distinct, highest first and few, at most 20,000 items
// numbered from 1, and the lists of what there is to choose from bounded.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "engine/jobs/prober.hpp"
#include "base/utf8.hpp"
#include "fuzz_check.hpp"

using namespace tessary;
namespace utf8 = tessary::utf8;
using tessary::fuzz::check;

namespace {

bool is_text_or_null(const Json& value) { return value.is_null() || value.is_string(); }

// What the source offers to choose from: each list of objects, bounded,
// with its flag saying whether it was cut.
void check_choices(const Json& answer) {
    struct Bound {
        const char* list;
        std::size_t most;
    };
    for (const Bound& bound : {Bound{"formats", 200}, Bound{"audio_languages", 100}, Bound{"chapters", 500}}) {
        const Json& list = answer[bound.list];
        check(list.is_array() && list.size() <= bound.most, "a list of choices is bounded");
        for (const Json& each : list) check(each.is_object(), "a choice is a record");
        check(answer[std::string(bound.list) + "_cut"].is_boolean(), "a list says whether it was cut");
    }
    const Json& subtitles = answer["subtitles"];
    check(subtitles.is_object() && subtitles["author"].is_array() && subtitles["automatic"].is_array() &&
              subtitles["author"].size() + subtitles["automatic"].size() <= 300,
          "at most 300 subtitle languages, the author's and the automatic ones");
    check(answer["subtitles_cut"].is_boolean(), "the subtitles say whether they were cut");
}

void check_answer(const Json& answer) {
    check(answer.size() == 17, "the answer has its seventeen members");
    check(is_text_or_null(answer["title"]) && is_text_or_null(answer["uploader"]) &&
              is_text_or_null(answer["thumbnail"]),
          "title, uploader and thumbnail are text or null");
    check(answer["duration"].is_null() || answer["duration"].get<double>() >= 0, "a duration is not negative");
    check(answer["is_playlist"].is_boolean(), "is_playlist is true or false");
    check(answer["entries"].is_null() || answer["entries"].is_number_unsigned(), "entries is a count or null");
    const Json& heights = answer["heights"];
    check(heights.is_array() && heights.size() <= 32, "at most 32 heights");
    for (std::size_t i = 0; i < heights.size(); ++i) {
        check(heights[i].is_number_integer() && heights[i].get<long long>() > 0, "a height is a positive number");
        if (i > 0) check(heights[i - 1].get<long long>() > heights[i].get<long long>(), "heights fall");
    }
    const Json& items = answer["items"];
    check(items.is_array() && items.size() <= 20000, "at most 20,000 items");
    check(answer["items_cut"].is_boolean(), "items_cut is true or false");
    for (const Json& item : items) {
        check(item.size() == 3 && item["index"].is_number_integer() && item["index"].get<long long>() >= 1,
              "an item has its number, from 1");
        check(is_text_or_null(item["title"]), "an item's title is text or null");
        check(item["title"].is_null() || item["title"].get_ref<const std::string&>().size() <= 303,
              "an item's title is cut at 300 bytes and the ellipsis");
        check(item["duration"].is_null() || item["duration"].get<double>() >= 0, "an item's duration is not negative");
    }
    check_choices(answer);
    check(utf8::sanitize(answer.dump()) == answer.dump(), "the answer is valid UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Json info;
    try {
        // Repairing the bytes first lets inputs with broken UTF-8 get past the parser and exercise
        // the summary.
        info = parse_outside_json(utf8::sanitize(text));
    } catch (const JsonInputError&) {
        return 0;
    }
    try {
        // Only ProbeError is caught around this call; any other exception escapes and counts as a
        // crash.
        check_answer(engine::probe_summary(info));
    } catch (const engine::ProbeError&) {
        // So 42 or [1] may be refused, but {} must yield a full answer.
        check(!info.is_object(), "only a description that is no object is refused");
    }
    return 0;
}
