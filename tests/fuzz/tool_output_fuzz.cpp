// A tool's output as the engine reads it: cut into lines with UTF-8 repaired,
// each line offered to the progress reader. The lines do not depend on how
// the pipe cut the output, are valid UTF-8 and end in one "\n" (the last one
// may have none), and a progress record quotes its line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_splitter.hpp"
#include "engine/jobs/progress_parser.hpp"
#include "base/utf8.hpp"
#include "fuzz_check.hpp"

using namespace tessary::engine;
using tessary::LineSplitter;
using tessary::Json;
namespace utf8 = tessary::utf8;
using tessary::fuzz::check;

namespace {

// The lines of `output` fed in pieces of `piece_size` bytes.
std::vector<std::string> lines_of(std::string_view output, std::size_t piece_size) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](const std::string& line) { lines.push_back(line); });
    for (std::size_t at = 0; at < output.size(); at += piece_size) splitter.feed(output.substr(at, piece_size));
    splitter.finish();
    return lines;
}

void check_line(const std::string& line, bool last) {
    check(utf8::sanitize(line) == line, "a line is valid UTF-8");
    std::size_t end = line.find_first_of("\r\n");
    if (!last) check(end == line.size() - 1 && line.back() == '\n', "a line ends in one \\n");
    else check(end == std::string::npos || end == line.size() - 1, "the last line holds no line break inside");
}

// A record's texts come from its line, or are "..." for what the line lacks
// (a speed of white space alone is trimmed to nothing).
void check_record(const std::string& line) {
    std::optional<Json> record = parse_progress_line(line);
    if (!record) return;
    check(record->size() == 4 && (*record)["status"] == "downloading", "a record has its four members");
    for (const char* member : {"_percent_str", "_speed_str", "_eta_str"}) {
        const Json& text = (*record)[member];
        check(text.is_string(), "a record's members are texts");
        const auto& value = text.get_ref<const std::string&>();
        check(value == "..." || line.find(value) != std::string::npos, "a record quotes its line");
    }
    const auto& percent = (*record)["_percent_str"].get_ref<const std::string&>();
    check(percent.ends_with('%'), "a percentage ends in %");
    // The record the page gets, written as text, is JSON with the same texts.
    const Json page_record = ProgressRecord{read_progress_line(line), {}}.to_json();
    for (const char* member : {"_percent_str", "_speed_str", "_eta_str"})
        check(page_record[member] == (*record)[member], "the page's record holds the line's texts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = lines_of(output, output.size() + 1);
    // One byte at a time cuts every "\r\n" and every multi-byte character.
    check(lines_of(output, 1) == lines, "the lines do not depend on how the output was cut");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        check_line(lines[i], i + 1 == lines.size());
        check_record(lines[i]);
    }
    return 0;
}
