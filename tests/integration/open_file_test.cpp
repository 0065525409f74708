// Opening a file on a freedesktop desktop: xdg-open's answer, from
// stand-ins on PATH that fail, succeed, or wait for the program they start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/desktop.hpp"
#include "scratch_folder.hpp"

namespace tessary::platform {
namespace {

// Open hands the file to xdg-open, which says when it cannot open it; that
// reaches the caller in its words. An opener still running after a while
// has handed the file over.
TEST(DesktopTest, OpenSaysWhenTheOpenerCannotOpenTheFile) {
    test::ScratchFolder scratch;
    const std::filesystem::path clip = scratch / "clip.mkv";
    test::write_bytes(clip, "not much of a video");
    const char* const old_path = std::getenv("PATH");
    const std::string kept_path = old_path ? old_path : "";
    const struct {
        const char* what;
        const char* script;
        const char* failure;  // the start of the error, or empty for none
    } cases[] = {
        {"no program for it", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n",
         "The desktop could not open "},
        {"a program started", "exit 0\n", ""},
        {"an opener that waits for its program", "exec sleep 15\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path bin = scratch / "bin";
        std::filesystem::create_directories(bin);
        test::write_bytes(bin / "xdg-open", std::string("#!/bin/sh\n") + c.script);
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + kept_path).c_str(), 1);
        std::string error;
        try {
            open_file(clip);
        } catch (const DesktopError& e) {
            error = e.what();
        }
        ::setenv("PATH", kept_path.c_str(), 1);
        if (*c.failure == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_TRUE(error.starts_with(c.failure)) << error;
            EXPECT_NE(error.find("no method available for opening '" + clip.string() + "'"), std::string::npos) << error;
        }
    }
}

}  // namespace
}  // namespace tessary::platform
