// Cleaning the addresses a user pastes: any text comes back cleaned or
// refused with std::invalid_argument, and a cleaned address stays as it is
// when cleaned again.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/jobs/youtube_url.hpp"
#include "fuzz_check.hpp"

using tessary::engine::utils::clean_youtube_url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    std::string cleaned;
    try {
        cleaned = clean_youtube_url(url);
    } catch (const std::invalid_argument&) {
        return 0;  // an address that cannot be split: refused in words
    }
    tessary::fuzz::check(clean_youtube_url(cleaned) == cleaned, "a cleaned address is clean");
    return 0;
}
