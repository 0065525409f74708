// The zip reader over any bytes: it lists the entries or refuses the archive
// with ZipError, and reading an entry hands over at most its declared size,
// and exactly that when it succeeds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/zip_reader.hpp"
#include "zip_fixtures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tessary::platform::ZipError;
    using tessary::platform::ZipReader;
    tessary::test::MemoryZipSource source(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        ZipReader reader(source);
        for (const auto& entry : reader.entries()) {
            std::uint64_t handed_over = 0;
            try {
                reader.read(entry, [&](std::string_view piece) {
                    handed_over += piece.size();
                    tessary::fuzz::check(handed_over <= entry.size, "no more than the declared size");
                });
                tessary::fuzz::check(handed_over == entry.size, "a read entry has its declared size");
            } catch (const ZipError&) {
            }
        }
    } catch (const ZipError&) {
    }
    return 0;
}
