/*
 * Looks up single keys of a JSON options record and reads text values from it. is_present() guards
 * each look-up, so a record that is not an object behaves like an empty one and at() is not
 * reached for a missing key. The two readers then refuse a value of another type, and
 * describe_type() words that type for the message.
 */
#include "engine/options.hpp"

namespace tessary::engine::options {

bool is_present(const Json& opts, const std::string& key) {
    return opts.is_object() && opts.contains(key);
}

bool is_set(const Json& opts, const std::string& key) {
    if (!is_present(opts, key)) return false;
    const Json& value = opts.at(key);
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<long long>() != 0;
        case Json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        // What is left, such as binary data, counts as set whatever it holds.
        default: return true;
    }
}

std::string describe_type(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "empty (null)";
        case Json::value_t::boolean: return "true or false";
        case Json::value_t::string: return "text";
        case Json::value_t::array: return "a list";
        case Json::value_t::object: return "an object";
        default: return "a number";
    }
}

std::string text_or(const Json& opts, const std::string& key, const std::string& fallback) {
    if (!is_present(opts, key)) return fallback;
    const Json& value = opts.at(key);
    // A key stored as null is present, so it throws here with "empty (null)" in the message; the
    // fallback is for a key that is missing.
    if (!value.is_string())
        throw NotText("The option \"" + key + "\" must be text, but it is " + describe_type(value) + ".");
    return value.get<std::string>();
}

std::string required_save_path(const Json& opts) {
    if (!is_present(opts, "save_path"))
        throw std::invalid_argument("No save folder was given: choose where the downloads should go.");
    const Json& value = opts.at("save_path");
    if (!value.is_string())
        throw std::invalid_argument("The save folder must be text, but it is " + describe_type(value) + ".");
    return value.get<std::string>();
}

}  // namespace tessary::engine::options
