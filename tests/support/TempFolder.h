// A fresh temporary folder per test, removed with everything in it.
#pragma once

#include <string>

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

} // namespace testing_support
