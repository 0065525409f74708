// Tessary Downloader: a desktop media downloader that drives yt-dlp and
// gallery-dl behind a web page shown in a browser window of its own.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "app/startup.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"

int main(int argc, char** argv) {
    std::ostringstream errors;
    int status = tessary::app::run_program(tessary::platform::program_arguments(argc, argv), std::cout, errors);
    std::cout.flush();
    std::cerr << errors.str();
    std::cerr.flush();
    // Where there is no console to print to (Windows), a failure to start is
    // shown in a message box, in the same words.
    if (status != 0) tessary::platform::show_message_box(errors.str());
    // Download and update threads run detached and use the program-wide
    // objects to the end: leave without running destructors under them.
    std::_Exit(status);
}
