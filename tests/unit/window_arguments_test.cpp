// The switches the window's browser is started with, the same on every
// system (Chromium, Chrome and Edge alike).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/window.hpp"

namespace tessary::bridge {
namespace {

std::vector<std::string> switches_named(const std::vector<std::string>& arguments, std::string_view name) {
    std::vector<std::string> found;
    std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(found),
                 [&](const std::string& argument) { return argument.starts_with(name); });
    return found;
}

// The window's browser resolves no host name but the page's own address, so
// that none of its services finds a server; and it names the features it
// turns off in one switch, since a second --disable-features would replace
// the first.
TEST(BrowserArgumentsTest, ResolveNothingButThePagesAddress) {
    WindowOptions options;
    options.profile_folder = "profile";
    const std::string page = "http://127.0.0.1:8123/index.html?token=t";
    const auto arguments = browser_arguments(page, options);
    EXPECT_EQ(switches_named(arguments, "--host-resolver-rules="),
              std::vector<std::string>{"--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"});
    EXPECT_EQ(switches_named(arguments, "--app="), std::vector<std::string>{"--app=" + page});
    const auto disabled = switches_named(arguments, "--disable-features=");
    ASSERT_EQ(disabled.size(), 1u);
    EXPECT_NE(disabled[0].find("AutofillServerCommunication"), std::string::npos);
}

}  // namespace
}  // namespace tessary::bridge
