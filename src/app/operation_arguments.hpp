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

}  // namespace tessary::app
