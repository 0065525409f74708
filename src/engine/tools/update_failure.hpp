#pragma once
// Why the update of one tool failed, and what the page tells the user about
// it: what happened and what to do, where the log keeps the failure's own
// words.
#include <chrono>
#include <stdexcept>
#include <string>

namespace tessary::engine {

enum class UpdateFailureKind {
    unreachable,        // no name resolution or no connection
    stalled,            // connected, then no data for the stall limit
    error_status,       // the server answered 400 to 599
    insecure,           // the secure connection could not be made or checked
    broken_off,         // the connection ended in the middle
    checksum_mismatch,  // the download is not the file the release lists
    not_a_program,      // the download is no program for this system
    not_writable,       // the tool folder could not take the new file
    bad_release,        // the release's description or checksum list is unusable
    cancelled,          // the user cancelled the update
    other,
};

// A failure the updater itself finds (checks, files), with its kind.
class UpdateError : public std::runtime_error {
public:
    UpdateError(UpdateFailureKind kind, const std::string& words) : std::runtime_error(words), kind_(kind) {}
    UpdateFailureKind kind() const { return kind_; }

private:
    UpdateFailureKind kind_;
};

// One tool's failed update, with what its words need.
struct UpdateFailure {
    std::string tool;  // "yt-dlp"
    UpdateFailureKind kind = UpdateFailureKind::other;
    std::string details;  // the failure's own words, as the log has them
    std::string host;     // where the release comes from: "github.com"
    std::string folder;   // the tool folder
    int status = 0;       // for error_status
    std::chrono::seconds stall_limit{0};
};

// What happened and what to do, in a sentence or two: "Could not reach
// github.com: check your connection and try again."
std::string failure_advice(const UpdateFailure& failure);

// The host of an address: "github.com" for "https://github.com:443/x".
std::string host_of(const std::string& url);

}  // namespace tessary::engine
