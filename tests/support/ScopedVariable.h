#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support
{

// An environment variable set (or, for nullptr, unset) for a test's scope and
// as it was again afterwards.
class ScopedVariable
{
public:
    ScopedVariable (const char* name, const char* value) : name (name)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }
    ~ScopedVariable()
    {
        if (previous)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }
    ScopedVariable (const ScopedVariable&) = delete;
    ScopedVariable& operator= (const ScopedVariable&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};

} // namespace testing_support
