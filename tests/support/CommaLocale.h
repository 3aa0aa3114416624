// Puts the calling thread in a locale with a comma decimal separator, as a
// host might, for the lifetime of the object. The test fails when the
// machine has no such locale (tools/run-tests.sh installs them), so a
// locale test can never pass vacuously.
#pragma once

#include <clocale>
#include <gtest/gtest.h>
#include <locale.h>

namespace testing_support
{

class CommaLocale
{
public:
    CommaLocale()
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
        {
            locale = newlocale (LC_ALL_MASK, name, static_cast<locale_t> (nullptr));
            if (locale != nullptr)
                break;
        }
        if (locale != nullptr)
            previous = uselocale (locale);
        if (! usesComma())
            ADD_FAILURE() << "no comma-decimal locale on this machine (install Debian locales-all)";
    }
    ~CommaLocale()
    {
        if (locale != nullptr)
        {
            uselocale (previous);
            freelocale (locale);
        }
    }
    CommaLocale (const CommaLocale&) = delete;
    CommaLocale& operator= (const CommaLocale&) = delete;

    bool usesComma() const { return locale != nullptr && *localeconv()->decimal_point == ','; }

private:
    locale_t locale = nullptr;
    locale_t previous = nullptr;
};

} // namespace testing_support
