// A fresh temporary folder per test, removed with everything in it.
#pragma once

#include <csignal>
#include <string>
#include <sys/resource.h>

namespace testing_support
{

class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const std::string& path() const { return folder; }      // without a trailing separator
    std::string withSlash() const { return folder + "/"; }
    std::string file (const std::string& name) const { return folder + "/" + name; }
    std::string readFile (const std::string& name) const;
    void writeFile (const std::string& name, const std::string& contents) const;

private:
    std::string folder;
};

// A file-size limit for the process, standing in for a full disk: a write
// past limitBytes fails (SIGXFSZ is ignored meanwhile). Restores the old
// limit and signal handler when it goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t limitBytes);
    ~FileSizeLimit();
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    bool isActive() const { return active; }

private:
    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
    bool active = false;
};

} // namespace testing_support
