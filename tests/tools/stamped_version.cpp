// Stands in for a tool in a release: asked its version (any arguments), it
// prints the text stamped into its own bytes after the marker below, with a
// line end, and exits with 0; with nothing stamped it prints nothing and
// exits with 3. A test copies this program and writes the version it wants
// over the bytes after the marker, so the copy answers the same wherever it
// is run from, its temporary place included.
#include <cstdio>

// The marker, then room for the stamped text and its ending NUL. volatile,
// so that the compiler reads the bytes of the file rather than the text it
// saw here.
static volatile char stamp[160] = "TESSARY-STAMPED-VERSION:";

int main() {
    constexpr int marker_size = sizeof("TESSARY-STAMPED-VERSION:") - 1;
    char text[sizeof stamp] = {};
    int length = 0;
    for (int i = marker_size; i < static_cast<int>(sizeof stamp) && stamp[i] != '\0'; ++i) text[length++] = stamp[i];
    if (length == 0) return 3;
    std::printf("%s\n", text);
    return 0;
}
