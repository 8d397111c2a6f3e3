// A stand-in for each program of a release archive: asked for --version it prints its own file
// name and the release's version, as the real programs do, and exits 0. A file that ends with a
// text, its length in four digits and "SAYS" prints that text verbatim instead (a program that
// answers in some other way).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The text the file's trailer holds; false when it has none.
bool trailer_text(std::string& text) {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(self)),
                            std::istreambuf_iterator<char>());
    constexpr std::size_t kTail = 8;  // "NNNNSAYS"
    if (bytes.size() < kTail || bytes.compare(bytes.size() - 4, 4, "SAYS") != 0) return false;
    const std::size_t length =
        std::strtoul(bytes.substr(bytes.size() - kTail, 4).c_str(), nullptr, 10);
    if (length > bytes.size() - kTail) return false;
    text = bytes.substr(bytes.size() - kTail - length, length);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return 2;
    if (std::string text; trailer_text(text)) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    const char* slash = std::strrchr(argv[0], '/');
    std::printf("%s 0.2.0\n", slash != nullptr ? slash + 1 : argv[0]);
    return 0;
}
