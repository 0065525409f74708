#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

#include "base/utf8.hpp"

namespace tessary {

namespace {

// Builds the tree as the library's own builder does, refusing an array or
// object at its start when max_json_depth of them are open around it, so a
// hostile text never builds the deep tree at all, empty containers
// included. (The library's callback reader could check the depth too, but
// after every object it searches the whole enclosing array for values to
// drop: a list of n objects costs n * n steps.)
class DepthLimitedBuilder : public nlohmann::json_sax<Json> {
public:
    explicit DepthLimitedBuilder(Json& result) : builder_(result, /*allow_exceptions=*/true) {}

    bool null() override { return builder_.null(); }
    bool boolean(bool value) override { return builder_.boolean(value); }
    bool number_integer(number_integer_t value) override { return builder_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return builder_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) override {
        return builder_.number_float(value, text);
    }
    bool string(string_t& value) override { return builder_.string(value); }
    bool binary(binary_t& value) override { return builder_.binary(value); }
    bool key(string_t& value) override { return builder_.key(value); }

    bool start_object(std::size_t elements) override {
        open_container();
        return builder_.start_object(elements);
    }
    bool end_object() override {
        --open_;
        return builder_.end_object();
    }
    bool start_array(std::size_t elements) override {
        open_container();
        return builder_.start_array(elements);
    }
    bool end_array() override {
        --open_;
        return builder_.end_array();
    }

    // Throws the library's exception for the error (allow_exceptions).
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) override {
        return builder_.parse_error(position, last_token, error);
    }

private:
    void open_container() {
        if (open_ >= max_json_depth) {
            throw JsonInputError("JSON nests deeper than " + std::to_string(max_json_depth) + " levels");
        }
        ++open_;
    }

    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    int open_ = 0;  // arrays and objects open around the next value
};

}  // namespace

Json parse_outside_json(std::string_view text) {
    // The reader takes a NUL byte for the end of the text and would accept
    // "{}" followed by a NUL and anything at all; JSON text never holds one.
    if (text.find('\0') != std::string_view::npos) throw JsonInputError("Malformed JSON: a NUL byte in the text");
    Json result;
    DepthLimitedBuilder builder(result);
    try {
        Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Json::exception& e) {
        // parse_error for bad syntax or bytes, out_of_range for a number
        // such as 1e999 that overflows a double.
        throw JsonInputError(std::string("Malformed JSON: ") + e.what());
    }
    return result;
}

namespace {

void append_escaped_byte(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u00";
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
}

template <typename Number>
void append_integer(std::string& out, Number number) {
    char digits[24];
    auto written = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, written.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        // Runs that need no escape are copied whole.
        std::size_t run = at;
        while (run < text.size()) {
            auto byte = static_cast<unsigned char>(text[run]);
            if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) break;
            ++run;
        }
        out.append(text.substr(at, run - at));
        at = run;
        if (at == text.size()) break;
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            append_escaped_byte(out, byte);
            ++at;
            continue;
        }
        const utf8::Decoded decoded = utf8::decode(text, at);
        if (decoded.code == 0xFFFD) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(at, decoded.length));
        }
        at += decoded.length;
    }
    out += '"';
}

// The shortest text that reads back as the same double, as dump() writes it.
void append_json_number(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char digits[32];
    auto written = std::to_chars(digits, digits + sizeof digits, number);
    std::string_view text(digits, static_cast<std::size_t>(written.ptr - digits));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_json_number(std::string& out, std::int64_t number) { append_integer(out, number); }

void append_json(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, key);
                out += ':';
                append_json(out, member);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& element : value) {
                if (!first) out += ',';
                first = false;
                append_json(out, element);
            }
            out += ']';
            return;
        }
        case Json::value_t::string: return append_json_string(out, value.get_ref<const std::string&>());
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: return append_json_number(out, value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return append_integer(out, value.get<std::uint64_t>());
        case Json::value_t::number_float: return append_json_number(out, value.get<double>());
        case Json::value_t::null:
        case Json::value_t::discarded:
        case Json::value_t::binary: out += "null"; return;
    }
}

}  // namespace tessary
