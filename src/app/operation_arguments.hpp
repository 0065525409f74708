#pragma once
// Reading the arguments the page sends with a call.
#include <cstddef>
#include <stdexcept>
#include <string>

#include "base/json.hpp"

namespace tessary::app {

// Argument `index`, which must be text; `what` names it in the error.
inline std::string text_argument(const Json& args, std::size_t index, const char* what) {
    if (!args.at(index).is_string()) throw std::invalid_argument(std::string(what) + " must be text");
    return args.at(index).get<std::string>();
}

// Argument 0, the id of one of the program's records (a history or journal
// id, 16 hex digits): text of at most 64 characters, else refused with
// `unknown`, the words for an id that names nothing.
inline std::string record_id(const Json& args, const char* what, const char* unknown) {
    constexpr std::size_t longest_id = 64;
    std::string id = text_argument(args, 0, what);
    if (id.size() > longest_id) throw std::invalid_argument(unknown);
    return id;
}

}  // namespace tessary::app
