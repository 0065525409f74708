#pragma once
// The program from start to end.
#include <ostream>

namespace tessary::app {

// Provisions the tool folder, starts the bridge, creates the program-wide
// objects, registers the operations and shows the window until it closes.
// Returns the exit status: 0 when the window closed, 1 (after printing the
// failure's words on `errors`) when startup failed. `out` gets the serving
// line and, without a browser, the page's address.
int run_program(std::ostream& out, std::ostream& errors);

}  // namespace tessary::app
