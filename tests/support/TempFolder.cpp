/*
 * Gives a test two resources bound to a scope: a uniquely named folder deleted with its contents,
 * and a lowered file-size limit. Constructors take them and destructors undo them.
 */
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support
{

TempFolder::TempFolder()
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/zorvan-test-XXXXXX";
    // mkdtemp fills in the six X's inside pattern itself, so the real path is known only after it
    // returns.
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot make a temporary folder");
    folder = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error_code overload reports failure without throwing, as a destructor must not throw.
    std::filesystem::remove_all (folder, ignored);
}

std::string TempFolder::readFile (const std::string& name) const
{
    std::ifstream in (file (name), std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void TempFolder::writeFile (const std::string& name, const std::string& contents) const
{
    std::ofstream out (file (name), std::ios::binary);
    out << contents;
}

FileSizeLimit::FileSizeLimit (rlim_t limitBytes)
{
    if (::getrlimit (RLIMIT_FSIZE, &previous) != 0)
        return;
    previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit drops; the unchanged hard limit lets an unprivileged process raise it
    // again.
    small.rlim_cur = limitBytes;
    active = ::setrlimit (RLIMIT_FSIZE, &small) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (active)
        ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);
}

} // namespace testing_support
