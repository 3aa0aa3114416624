/*
 * Turns Text paths into calls on the os layer and shapes the results for callers; no state is kept
 * between calls. Listing gathers names in a local vector before the caller's array is sized, and
 * emptying a folder runs that same listing first and then deletes name by name. File dates go from
 * the os layer's local date fields through a civil day count to a fractional day number. Failures
 * come back as false, zero or an empty list, and left-out names are also logged.
 */
#include "foundation/FileUtils.h"

#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"
#include "platform/os/OsClock.h"

#include <cctype>
#include <string>
#include <vector>

namespace
{

// Days from 1 January 1970 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil (int64_t year, int64_t month, int64_t day)
{
    // The year is counted from 1 March, so a leap day falls at its end and January and February
    // belong to the year before. 1 January 1970 becomes year 1969, era 4, year 369 of the era, day
    // 306 of the year: 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so 399 is taken off a negative year to round its era down
    // and keep yearOfEra within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool endsWithSeparator (const Text& path)
{
    const std::string_view text = path.view();
    return ! text.empty() && (text.back() == '\\' || text.back() == '/');
}

} // namespace

namespace
{

// Each name is logged: the entry is there, but the system cannot name it.
int32_t logNamesLeftOut (const Text& folder, const std::vector<os::FolderEntry>& entries, bool folders)
{
    int32_t count = 0;
    for (const os::FolderEntry& entry : entries)
    {
        // The same kind and leading-dot tests as in listFolder, so an entry the listing would have
        // skipped anyway is neither logged nor counted.
        if (entry.isFolder != folders || (folders && entry.name.front() == '.'))
            continue;
        logError (Text (folders ? "folder" : "file") + " left out, its name is not all Latin-1: " + folder + entry.name.c_str(), 1);
        ++count;
    }
    return count;
}

} // namespace

void listFolder (const Text& folder, const Text& filePattern, CountedArray<Text>& names, int32_t& count,
                 const Text& folderPattern, int32_t* leftOutCount)
{
    std::vector<std::string> collected;
    std::vector<os::FolderEntry> leftOut;
    int32_t leftOutTotal = 0;
    if (os::canEnterFolder (folder.view()))
    {
        std::vector<os::FolderEntry> entries;
        os::listFolderEntries (folder.view(), filePattern.view(), entries, &leftOut);
        leftOutTotal += logNamesLeftOut (folder, leftOut, false);
        for (const os::FolderEntry& entry : entries)
            if (! entry.isFolder)
                collected.push_back (entry.name);
        // "0" switches the folder pass off altogether; it is not used as a pattern.
        if (! (folderPattern == "0"))
        {
            os::listFolderEntries (folder.view(), folderPattern.view(), entries, &leftOut);
            leftOutTotal += logNamesLeftOut (folder, leftOut, true);
            for (const os::FolderEntry& entry : entries)
                if (entry.isFolder && entry.name.front() != '.')
                    collected.push_back (entry.name);
        }
    }
    if (leftOutCount != nullptr)
        *leftOutCount = leftOutTotal;
    // Reached for a folder that cannot be entered too: the count becomes 0 and the array is
    // resized to nothing, so no earlier content survives.
    count = static_cast<int32_t> (collected.size());
    names.resize (static_cast<uint32_t> (collected.size()));
    for (size_t i = 0; i < collected.size(); ++i)
        names[static_cast<uint32_t> (i)] = collected[i].c_str();
}

bool directoryExists (const Text& path) { return os::canEnterFolder (path.view()); }

void createFolderChain (const Text& path)
{
    const PathParts parts = splitPath (path);
    const std::string_view drive = parts.drive.view();
    const bool isDriveLetter = drive.size() == 2 && std::isalpha (static_cast<unsigned char> (drive[0])) != 0;
    const Text folderText = isDriveLetter ? parts.folder : parts.drive + parts.folder; // "C:" means nothing here
    // Only text before a '/' is ever made: for "/a/b/" the calls are "/a/" and then "/a/b/",
    // parents first.
    const std::string folderPart (toForwardSlashes (folderText).view());
    std::string built = ! folderPart.empty() && folderPart.front() == '/' ? "/" : "";
    size_t start = 0;
    for (size_t i = 0; i < folderPart.size(); ++i)
    {
        if (folderPart[i] != '/')
            continue;
        // False for a leading or doubled separator, so an empty component makes no folder.
        if (i > start)
        {
            built.append (folderPart, start, i - start);
            built += '/';
            // The result is ignored on purpose of the chain: a folder that exists already returns
            // false, and the deeper ones must still be tried.
            os::makeFolder (built);
        }
        start = i + 1;
    }
}

bool makeFolder (const Text& path) { return os::makeFolder (path.view()); }

bool deleteFile (const Text& path) { return os::deleteFile (path.view()); }

void emptyFolder (const Text& folder)
{
    // An empty folder text has no final separator either, so it becomes "/".
    const Text withSeparator = endsWithSeparator (folder) ? folder : folder + "/";
    CountedArray<Text> names;
    int32_t count = 0;
    // The listing is complete before the first deletion, so deleting cannot disturb it. The "0"
    // pattern keeps sub-folders out of the names.
    listFolder (withSeparator, Text ("*"), names, count, Text ("0"));
    for (int32_t i = 0; i < count; ++i)
        if (! (names[static_cast<uint32_t> (i)] == "0"))
            os::deleteFileInFolder (withSeparator.view(), names[static_cast<uint32_t> (i)].view());
}

bool fileDateLocal (const Text& path, os::LocalDateTime& date) { return os::fileModifiedLocal (path.view(), date); }

double localTimeToDays (const os::LocalDateTime& date)
{
    // As a Windows file time: 100-nanosecond ticks since 1 January 1601,
    // scaled to days and moved to the day numbering that starts on
    // 30 December 1899 (109205 days later).
    const int64_t days = daysFromCivil (date.year, date.month, date.day) - daysFromCivil (1601, 1, 1);
    // Whole numbers are used up to the final scaling. 1 January 1970 at 12:00 is 134774 days after
    // 1601 plus 43200 seconds, which gives 134774.5 - 109205 = 25569.5.
    const int64_t seconds = ((days * 24 + date.hour) * 60 + date.minute) * 60 + date.second;
    const int64_t ticks = seconds * 10000000 + int64_t (date.milliseconds) * 10000;
    return static_cast<double> (ticks) * 1.1574074074074074e-12 - 109205.0;
}

double fileDateDays (const Text& path)
{
    os::LocalDateTime date;
    return fileDateLocal (path, date) ? localTimeToDays (date) : 0.0;
}

Text modulePath (const void* addressInModule, Text& folderOut)
{
    // For null, this function's own address stands in, since it lies in the module that holds this
    // code.
    const void* address = addressInModule != nullptr ? addressInModule : reinterpret_cast<const void*> (&modulePath);
    const Text fileName (os::modulePathOf (address).c_str());
    folderOut = pathFolder (fileName);
    return pathFileName (fileName, true);
}

// One day is 86400000 ms, so a 32-bit count repeats after about 49.7 days; a difference taken
// across that point is not an elapsed time.
double clockDays() { return os::millisecondClock() * 0.001 / 86400.0; }

bool writeTextFile (const Text& path, const Text& text)
{
    std::string contents;
    // Only a starting size: each "\n" adds one more byte and the string grows as needed.
    contents.reserve (static_cast<size_t> (text.characterCount()) + 2);
    for (const char c : text.view())
    {
        if (c == '\n')
            contents += '\r';
        contents += c;
    }
    // Added whatever the text ends with: "a\nb" is written as 6 bytes, empty text as 2, and text
    // that already ends in "\n" gains an empty last line.
    contents += "\r\n";
    return os::writeWholeFile (path.view(), contents);
}

std::FILE* openPathFile (const Text& path, const char* mode) { return os::openFile (path.view(), mode); }
