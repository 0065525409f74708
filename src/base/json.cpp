#include "base/json.hpp"

#include <cstddef>
#include <string>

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

}  // namespace tessary
