#pragma once
// The process environment and the few facts about this system that the engine
// needs. environment_posix.cpp implements it; the Windows implementation is
// environment_win32.cpp.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace tessary::platform {

// A copy of this program's environment.
Environment current_environment();

// One variable; nullopt when unset (an empty value is returned as empty).
std::optional<std::string> get_environment_variable(const std::string& name);

// The separator between folders in PATH: ":" on POSIX, ";" on Windows.
std::string_view path_list_separator();

// A full path of this system for messages: "/home/you/Videos" on POSIX,
// "C:\Users\you\Videos" on Windows.
std::string_view example_full_path();

// The user's home folder (POSIX: HOME, else the password database;
// Windows: USERPROFILE).
std::filesystem::path home_folder();

// The program's command-line arguments after its own name, as UTF-8 texts
// (POSIX: argv as given; Windows: the wide command line split by
// CommandLineToArgvW, since argv holds the ANSI code page's texts).
std::vector<std::string> program_arguments(int argc, char** argv);

// The running program's file, and the folder holding it; empty when they
// cannot be found.
std::filesystem::path executable_path();
std::filesystem::path executable_folder();

// POSIX: whether this program runs as root (effective user id 0), where
// Chromium refuses to start unless its sandbox is turned off. Windows has no
// such refusal: always false there.
bool running_as_root();

// Hands the memory the allocator holds free back to the system. The job
// threads each allocate from an arena of their own, and a freed block in it
// stays resident (pinned pages, and the allocator's trim threshold, which
// grows with the largest block freed) long after the job has ended; called
// once a job ends, this keeps the program's memory flat over a long queue.
// A few milliseconds at most; nothing on a system where it is not needed.
void give_back_free_memory();

// A tool's file name on this system: "yt-dlp" here, "yt-dlp.exe" on Windows.
std::string executable_file_name(std::string_view tool);

}  // namespace tessary::platform
