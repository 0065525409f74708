/*
 * Tells whether an option is there, whether its value counts as set, and what to call its type in
 * a message.
 */
#include "engine/jobs/options.hpp"

namespace tessary::engine::options {

bool is_present(const Json& opts, const std::string& key) {
    // A record that is not an object, null included, simply has no keys.
    return opts.is_object() && opts.contains(key);
}

bool is_set(const Json& opts, const std::string& key) {
    if (!is_present(opts, key)) return false;
    const Json& value = opts.at(key);
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<long long>() != 0;
        // Parsed JSON stores 0 and 5 as unsigned and -5 as signed, so both cases are needed.
        case Json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        // Only emptiness counts: "0" and "false" are set.
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        // Elements are not looked at, so [null] is set.
        case Json::value_t::object: return !value.empty();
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
        // Signed, unsigned and floating-point values share this name.
        default: return "a number";
    }
}

}  // namespace tessary::engine::options
