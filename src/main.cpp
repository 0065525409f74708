// Tessary Downloader: a desktop media downloader that drives yt-dlp and
// gallery-dl behind a web page shown in a browser window of its own.
#include <cstdlib>
#include <iostream>

#include "app/startup.hpp"

int main() {
    int status = tessary::app::run_program(std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    // Download and update threads run detached and use the program-wide
    // objects to the end: leave without running destructors under them.
    std::_Exit(status);
}
