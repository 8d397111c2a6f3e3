// The parts of an "aws" command line and the test whether an AWS CLI error concerns the
// placeholder.
#include <cctype>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/Shell.hpp"

namespace kovari::Shell {
namespace {

const Rx& parameterNameRx() {
    static const Rx rx(R"re(parameter (\w+))re");
    return rx;
}
const Rx& camelBreakRx() {
    static const Rx rx(R"re((?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z]))re");
    return rx;
}

bool holdsPlaceholder(std::string_view text) {
    return text.find(placeholder) != std::string_view::npos;
}

}  // namespace

AwsCommand::AwsCommand(Words words) : argv(std::move(words)) {
    if (argv.size() >= 2) service = argv[1];
    if (argv.size() >= 3 && !argv[2].starts_with('-')) op = argv[2];
}

bool aboutPlaceholder(std::string_view err, const Words& argv) {
    if (holdsPlaceholder(err)) return true;
    auto m = parameterNameRx().find(err);
    if (!m) return false;
    std::string name = m->group(1).value_or("");
    name = name.substr(0, name.find('.'));
    std::string option = "--" + lowercased(camelBreakRx().sub(
                                    name, [](const RxMatch&) { return std::string("-"); }));
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        std::size_t eq = arg.find('=');
        if (arg != option && (eq == std::string::npos || arg.substr(0, eq) != option)) continue;
        std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (value.empty() && i + 1 < argv.size()) value = argv[i + 1];
        return holdsPlaceholder(value);
    }
    return false;
}

}  // namespace kovari::Shell
