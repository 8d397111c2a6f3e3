// CommandOptions: the Core's one argument parser (command word, option values, rest) and its
// errors.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovari {

// An option error; what() is the message shown to the user unchanged.
class CommandFailure : public std::runtime_error {
public:
    explicit CommandFailure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The option names (without "--") each command word takes; "" stands for no command word.
using OptionNames = std::map<std::string, std::set<std::string>>;

// Every "--name" takes the next argument as its value, whatever it looks like; there are no flags.
struct CommandOptions {
    std::string command;
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> rest;

    CommandOptions() = default;
    // Throws CommandFailure("<option as typed> needs a value") for a trailing option.
    explicit CommandOptions(const std::vector<std::string>& arguments);
    // As above, and first throws CommandFailure for an option that `known` does not list for the
    // command word: "<command> 명령은 <option> 옵션을 받지 않아요" when another command takes it,
    // else "알 수 없는 옵션이에요: <option>" (the option as typed). A command word `known` does not
    // name takes any option (its caller reports the word itself).
    CommandOptions(const std::vector<std::string>& arguments, const OptionNames& known);

    // The last value given for the name, or none.
    std::optional<std::string> one(const std::string& name) const;
    // Every value given for the name, in order.
    std::vector<std::string> all(const std::string& name) const;
    // The last value; throws CommandFailure("--<name> is required") when never given.
    std::string need(const std::string& name) const;
};

}  // namespace kovari
