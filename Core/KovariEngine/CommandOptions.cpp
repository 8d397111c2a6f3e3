#include "KovariEngine/CommandOptions.hpp"

namespace kovari {

namespace {

// Whether `known` lets the command word (empty while none has been read) take the option: before
// the word, any command's option may come.
bool takes(const OptionNames* known, const std::string& command, const std::string& name) {
    if (known == nullptr) {
        return true;
    }
    if (command.empty()) {
        for (const auto& [word, names] : *known) {
            if (names.contains(name)) {
                return true;
            }
        }
        return false;
    }
    const auto found = known->find(command);
    return found == known->end() || found->second.contains(name);
}

// Why an option is refused: one that another command takes is named as not this command's, so the
// reader knows it was put on the wrong command, not mistyped.
CommandFailure refused(const OptionNames& known, const std::string& command,
                       const std::string& argument) {
    if (!command.empty() && takes(&known, "", argument.substr(2))) {
        return CommandFailure(command + " 명령은 " + argument + " 옵션을 받지 않아요");
    }
    return CommandFailure("알 수 없는 옵션이에요: " + argument);
}

void parse(CommandOptions& options, const std::vector<std::string>& arguments,
           const OptionNames* known) {
    std::vector<std::string> typed;  // the options as typed, in order
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (options.command.empty() && !argument.starts_with("-")) {
            options.command = argument;
        } else if (argument.starts_with("--")) {
            if (!takes(known, options.command, argument.substr(2))) {
                throw refused(*known, options.command, argument);
            }
            if (i + 1 >= arguments.size()) {
                throw CommandFailure(argument + " needs a value");
            }
            typed.push_back(argument);
            options.values[argument.substr(2)].push_back(arguments[++i]);
        } else {
            options.rest.push_back(argument);
        }
    }
    // Options given before the command word, now that it is known.
    for (const auto& argument : typed) {
        if (!takes(known, options.command, argument.substr(2))) {
            throw refused(*known, options.command, argument);
        }
    }
}

}  // namespace

CommandOptions::CommandOptions(const std::vector<std::string>& arguments) {
    parse(*this, arguments, nullptr);
}

CommandOptions::CommandOptions(const std::vector<std::string>& arguments,
                               const OptionNames& known) {
    parse(*this, arguments, &known);
}

std::optional<std::string> CommandOptions::one(const std::string& name) const {
    const auto found = values.find(name);
    if (found == values.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second.back();
}

std::vector<std::string> CommandOptions::all(const std::string& name) const {
    const auto found = values.find(name);
    return found == values.end() ? std::vector<std::string>{} : found->second;
}

std::string CommandOptions::need(const std::string& name) const {
    auto value = one(name);
    if (!value) {
        throw CommandFailure("--" + name + " is required");
    }
    return *value;
}

}  // namespace kovari
