#include <optional>
#include <system_error>

#include "platform/archive.hpp"
#include "platform/archive_extraction.hpp"
#include "platform/files.hpp"
#include "platform/zip_reader.hpp"

namespace tessary::platform {

namespace {

class FileSource : public ZipSource {
public:
    explicit FileSource(const std::filesystem::path& path) : file_(path) {}
    std::uint64_t size() const override { return file_.size(); }
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        try {
            return file_.read_at(offset, buffer, size);
        } catch (const std::system_error& error) {
            throw ZipError(error.what());
        }
    }

private:
    InputFile file_;
};

}  // namespace

// The Windows releases are zips, and no libarchive is built for mingw: our
// own zip reader over zlib takes their programs out.
void extract_entries(const std::filesystem::path& archive, const std::vector<WantedEntry>& wanted,
                     const std::function<bool()>& keep_going) {
    std::optional<FileSource> source;
    try {
        source.emplace(archive);
    } catch (const std::system_error& error) {
        throw ArchiveError(ArchiveFailure::unreadable, error.what());
    }
    extract_zip_entries(*source, wanted, keep_going);
}

}  // namespace tessary::platform
