// Stands in for a browser started with --remote-debugging-pipe: reads one
// NUL-ended message from its descriptor 3 and writes it back, NUL and all,
// to its descriptor 4, through the C runtime as Chromium does. Exits 3 when
// a descriptor is missing.
#ifdef _WIN32
#include <io.h>
#define read_descriptor _read
#define write_descriptor _write
#else
#include <unistd.h>
#define read_descriptor read
#define write_descriptor write
#endif

#include <string>

int main() {
    std::string message;
    char byte = 0;
    while (true) {
        if (read_descriptor(3, &byte, 1) != 1) return 3;
        message += byte;
        if (byte == '\0') break;
    }
    if (write_descriptor(4, message.data(), static_cast<unsigned>(message.size())) != static_cast<int>(message.size()))
        return 3;
    return 0;
}
