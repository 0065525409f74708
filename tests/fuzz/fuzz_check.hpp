#pragma once
// What a fuzzer does when a property fails: print it and abort, so libFuzzer
// saves the input as a crash like any sanitizer report.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessary::fuzz {

inline void check(bool holds, std::string_view property) {
    if (holds) return;
    std::fprintf(stderr, "Property broken: %.*s\n", static_cast<int>(property.size()), property.data());
    std::abort();
}

}  // namespace tessary::fuzz
