// Stands in for deno's release program: answers --version as deno 2.1.4
// does, whatever its file is called, so a test can serve it in a release
// archive and the program installs it as deno. Anything else: exits with 1.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return 1;
    std::fputs("deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)\nv8 13.0.245.12-rusty\ntypescript 5.6.2\n",
               stdout);
    return 0;
}
