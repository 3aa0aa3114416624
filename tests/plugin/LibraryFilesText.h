// A library's files as the tests read them, by their text alone (not by
// the library's own readers, which they check): the program files the list
// places at each location, the vector files a program names, a program's
// value of an element.
#pragma once

#include "tests/support/ProgramRun.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace import_testing
{

// The list's FILENAMEs in the order the boot places them (by SEQUENCE):
// entry k is location k.
inline std::vector<std::string> listedFiles (const std::string& listPath)
{
    const std::string text = readText (listPath);
    std::vector<std::pair<int, std::string>> entries;
    const std::regex program ("<PROGRAM>([\\s\\S]*?)</PROGRAM>");
    const std::regex sequence ("<SEQUENCE>\\s*(-?[0-9]+)\\s*</SEQUENCE>");
    const std::regex fileName ("<FILENAME>\\s*([^<]*?)\\s*</FILENAME>");
    for (auto it = std::sregex_iterator (text.begin (), text.end (), program); it != std::sregex_iterator (); ++it)
    {
        const std::string body = (*it)[1].str ();
        std::smatch s;
        std::smatch f;
        std::regex_search (body, s, sequence);
        std::regex_search (body, f, fileName);
        entries.emplace_back (s.empty () ? 0 : std::stoi (s[1].str ()), f.empty () ? std::string () : f[1].str ());
    }
    std::stable_sort (entries.begin (), entries.end (), [] (const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> files;
    for (const auto& entry : entries)
        files.push_back (entry.second);
    return files;
}

// The vector files a program file names (in the vector folder).
inline std::vector<std::string> vectorsOfProgram (const std::string& programText)
{
    std::vector<std::string> files;
    const std::regex named ("<FILENAME>\\s*([^<]*?)\\s*</FILENAME>");
    for (auto it = std::sregex_iterator (programText.begin (), programText.end (), named); it != std::sregex_iterator (); ++it)
        files.push_back ((*it)[1].str ());
    return files;
}

// The value of the last element of this name in a program file; NaN when
// it has none.
inline double valueIn (const std::string& text, const std::string& tag)
{
    const size_t at = text.rfind ("<" + tag + ">");
    return at == std::string::npos ? NAN : std::stod (text.substr (at + tag.size () + 2));
}

} // namespace import_testing
