#pragma once
// Random text from the system's random source, for names that no other
// program or copy of this one picks (temporary files and folders) and for
// secrets (the page's token).
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "base/ascii.hpp"

namespace tessary {

// `digits` lower-case hex digits, four random bits each.
inline std::string random_hex(std::size_t digits) {
    std::random_device source;
    std::string text;
    text.reserve(digits);
    while (text.size() < digits) {
        auto bits = static_cast<std::uint32_t>(source());
        for (int nibble = 0; nibble < 8 && text.size() < digits; ++nibble)
            text += ascii::lower_hex_digits[(bits >> (nibble * 4)) & 0xF];
    }
    return text;
}

}  // namespace tessary
