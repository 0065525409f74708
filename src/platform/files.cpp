/*
 * Writes to a randomly named neighbour of the target and renames it into place, so the target is
 * untouched until its successor is complete. The overload taking bytes wraps them in a callback
 * and goes through the streaming one.
 */
#include "platform/files.hpp"

#include <string>
#include <system_error>

#include "base/random_hex.hpp"

namespace tessary::platform {

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    write_file_atomically(path, [bytes](OutputFile& file) { file.write(bytes); });
}

void write_file_atomically(const std::filesystem::path& path,
                           const std::function<void(OutputFile& file)>& write_contents) {
    // Appended to the path itself: a narrow string of it is not UTF-8 on Windows.
    std::string suffix = ".tmp-";
    suffix += random_hex(16);
    std::filesystem::path temporary = path;
    temporary += suffix;
    try {
        // Declared inside the try block, so on a throw its destructor closes the file before the
        // handler removes it; Windows would refuse to delete it while open.
        OutputFile file(temporary);
        write_contents(file);
        file.flush_to_disk();
        file.close();
        replace_file(temporary, path);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

}  // namespace tessary::platform
