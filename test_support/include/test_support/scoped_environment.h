#pragma once

// Sets or clears an environment variable for one test and restores it afterwards.

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

// Sets a variable, or removes it when `value` is null, for the rest of the process. On Windows
// this is the C runtime's copy, which getenv reads, and an empty value removes the variable.
inline void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

class ScopedEnvironment {
public:
    // `value` null: the variable is removed.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnvironment() { set(old_ ? old_->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const char* value) { set_environment(name_, value); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace test_support
