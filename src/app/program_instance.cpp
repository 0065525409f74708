#include "app/program_instance.hpp"

#include <fstream>
#include <thread>

#include "bridge/request_checks.hpp"

namespace tessary::app {

namespace {

constexpr std::string_view greeting = "tessary-hand-over 1\n";
// The token's 32 hex digits, and a little room to tell a longer file.
constexpr std::size_t token_file_bound = 64;

std::filesystem::path channel_place(const std::filesystem::path& folder) { return folder / "channel"; }
std::filesystem::path token_file(const std::filesystem::path& folder) { return folder / "token"; }

std::string read_token(const std::filesystem::path& folder) {
    std::ifstream file(token_file(folder), std::ios::binary);
    std::string token(token_file_bound, '\0');
    file.read(token.data(), static_cast<std::streamsize>(token.size()));
    token.resize(static_cast<std::size_t>(file.gcount()));
    return token;
}

}  // namespace

bool HandOverRate::allow(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= std::chrono::seconds(1)) recent_.pop_front();
    if (recent_.size() >= most_) return false;
    recent_.push_back(now);
    return true;
}

std::string hand_over_message(std::string_view token, std::string_view argument) {
    std::string message(greeting);
    message.append(token).append("\n").append(argument);
    return message;
}

std::optional<std::string> handed_argument(std::string_view message, std::string_view token) {
    if (!message.starts_with(greeting)) return std::nullopt;
    message.remove_prefix(greeting.size());
    const std::size_t end = message.find('\n');
    if (end == std::string_view::npos || !bridge::token_matches(message.substr(0, end), token)) return std::nullopt;
    return std::string(message.substr(end + 1));
}

ProgramInstance::ProgramInstance(const std::filesystem::path& program_data)
    : folder_(program_data / "hand-over") {
    std::filesystem::create_directories(program_data);
    lock_ = platform::FileLock::try_lock(program_data / "instance.lock");
}

void ProgramInstance::listen(Arrival arrival) {
    arrival_ = std::move(arrival);
    token_ = bridge::random_token();
    std::filesystem::create_directories(folder_);
    platform::write_file_atomically(token_file(folder_), [this](platform::OutputFile& file) {
        file.restrict_to_owner();
        file.write(token_);
    });
    listener_ = std::make_unique<platform::LocalChannelListener>(
        channel_place(folder_), [this](std::string_view message) { return _answer(message); });
}

std::string ProgramInstance::_answer(std::string_view message) {
    std::optional<std::string> argument = handed_argument(message, token_);
    if (!argument) return "";
    if (!rate_.allow(HandOverRate::Clock::now())) return "busy";
    // An empty argument: a start without a link, which only asks for the window.
    arrival_(argument->empty() ? std::nullopt : std::move(argument));
    return "ok";
}

HandOver ProgramInstance::hand_over(const std::optional<std::string>& argument, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string failure = "it did not answer";
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        try {
            // Read anew on each try: a copy still starting may not have
            // written this run's token yet.
            const std::optional<std::string> answer = platform::send_to_local_channel(
                channel_place(folder_), hand_over_message(read_token(folder_), argument.value_or("")), left);
            if (answer == "ok") return {HandOver::Outcome::taken, ""};
            if (answer == "busy")
                return {HandOver::Outcome::busy, "it is being handed too many links at once; try again in a moment"};
        } catch (const std::exception& e) {
            failure = e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {HandOver::Outcome::unreachable, failure};
}

}  // namespace tessary::app
