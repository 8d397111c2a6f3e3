// ScopedVariable: sets (or unsets) one process environment variable for a scope.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kovari::testing {

// Keeps the variable's earlier state and puts it back on destruction, so instances sharing a name
// must end in reverse order.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        // Copied before the change, which may invalidate getenv's pointer; null leaves old_ empty,
        // so an unset variable is unset again, not made "".
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
    }
    ~ScopedVariable() {
        old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kovari::testing
