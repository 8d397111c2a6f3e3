#include "KovariEngine/CommandOptions.hpp"

namespace kovari {

CommandOptions::CommandOptions(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (command.empty() && !argument.starts_with("-")) {
            command = argument;
        } else if (argument.starts_with("--")) {
            if (i + 1 >= arguments.size()) {
                throw CommandFailure(argument + " needs a value");
            }
            values[argument.substr(2)].push_back(arguments[++i]);
        } else {
            rest.push_back(argument);
        }
    }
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
