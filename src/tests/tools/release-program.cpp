// A stand-in for each program of a release archive: asked for --version it prints its own file
// name and the release's version, as the real programs do, and exits 0.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return 2;
    const char* slash = std::strrchr(argv[0], '/');
    std::printf("%s 0.2.0\n", slash != nullptr ? slash + 1 : argv[0]);
    return 0;
}
