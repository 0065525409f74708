#pragma once
// The program from start to end.
#include <ostream>
#include <string>
#include <vector>

namespace tessary::app {

// `arguments` are the command line's after the program's name: at most one,
// a link (link.hpp) that the window shows.
// Provisions the tool folder, starts the bridge, creates the program-wide
// objects, registers the operations and shows the window until it closes.
// Returns the exit status: 0 when the window closed, 1 (after printing the
// failure's words on `errors`) when startup failed. `out` gets the serving
// line and, without a browser, the page's address.
int run_program(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors);

}  // namespace tessary::app
