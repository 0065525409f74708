#pragma once
// Where the tools' releases are fetched from. The real release hosts unless
// the environment names a file of others: a testing hook, so that tests
// fetch from a stand-in on 127.0.0.1 and never from the real hosts.
#include <filesystem>

#include "engine/tools/tool_manager.hpp"

namespace tessary::app {

// The variable naming the file; unset or empty: the real hosts.
inline constexpr const char* TOOL_SOURCES_VARIABLE = "TESSARY_TOOL_SOURCES";

// The sources the environment asks for. Throws std::runtime_error in words
// when the variable names a file that cannot be read or is not a valid
// sources file (read_tool_sources).
engine::ToolSources tool_sources_from_environment();

// A JSON object holding every release address, each https:
//   "ytdlp_release_url", "gallerydl_latest_release_url",
//   "gallerydl_release_download_url", "ytdlp_nightly_release_url",
//   "deno_release_url", "ffmpeg_release_url" (these five folders end in "/"),
//   "ytdlp_latest_release_api_url",
// and optionally "ca_bundle", the path of a PEM file of the certificate
// authorities to trust in place of the system's. Every address must be
// given, so that a test never reaches a real host by leaving one out; any
// other member is refused as a likely mistake. Throws std::runtime_error
// naming the file and what is wrong.
engine::ToolSources read_tool_sources(const std::filesystem::path& file);

}  // namespace tessary::app
