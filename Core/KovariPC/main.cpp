// Entry of kovari-pc, the Core: picks the command and turns its outcome into the exit code.
#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view usageText =
    "usage: kovari-pc ask --model <gguf> [--bge <gguf>] [--knowledge <folder>] [--ngl N] [--ctx N] "
    "\"<question>\"\n"
    "       kovari-pc eval ...\n"
    "       kovari-pc serve";

}  // namespace

int main(int argc, char** argv) {
    (void)argv;
    std::fwrite(usageText.data(), 1, usageText.size(), stdout);
    std::fputc('\n', stdout);
    return argc > 1 ? 2 : 0;
}
