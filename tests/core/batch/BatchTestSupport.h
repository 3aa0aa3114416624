// Helpers of the batch tests: a core on a test library of plain and
// packaged programs, jobs posted and polled through the property interface
// as the display does it, and file snapshots that show what a save touched.
#pragma once

#include "core/batch/CoreBatchEngine.h"
#include "core/properties/PropertyAccess.h"
#include "core/properties/PropertyIds.h"
#include "library/packages/PackageReader.h"
#include "tests/core/processing/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace batch_testing
{

using core_testing::kernelSlot;
using core_testing::packageBytes;
using core_testing::program;
using core_testing::tag;
using core_testing::waveBytes;
using Id = PropertyIds;
using Job = std::vector<std::pair<std::string, std::string>>;

// The display's message prefixes.
inline Job displayTexts()
{
    return {{"LOADING", "LOADING:"}, {"LOADED", "LOADED:"},   {"SAVING", "SAVING..."}, {"DELETED", "DELETED:"},
            {"MOVED", "MOVED:"},     {"BANKSAVED", "SAVED:"}, {"BANKCLEARED", "CLEARED"}, {"HYBRID", "HYBRID"},
            {"MONO", "MONO"}};
}

// A core whose library holds INIT at 0 and the programs a test places.
struct BatchLibrary : core_testing::Loader
{
    explicit BatchLibrary (const std::string& keys = "")
        : Loader (core_testing::key ("SETUPSUBPATH", "setups/") + keys)
    {
        PropertyAccess::notStartedFlag (*core).set (0);
        std::filesystem::create_directories (folder.temp.file ("setups"));
    }

    // A plain program file NAME.xml in location n.
    void plain (uint32_t location, const std::string& stem, const std::string& name, const std::string& body = "")
    {
        writeProgram (stem + ".xml", program (name, body + kernelSlot (1)));
        place (location, stem);
    }
    // A program package STEM.z2p (with further items) and its vector package, in location n.
    void packaged (uint32_t location, const std::string& stem, const std::string& name, const Job& moreItems = {})
    {
        Job items {{stem + ".XML", program (name, kernelSlot (1, "w.wav"))}};
        items.insert (items.end(), moreItems.begin(), moreItems.end());
        writeProgram (stem + ".z2p", packageBytes (items));
        folder.write ("vectors/" + stem + ".z2v", packageBytes ({{"W.WAV", waveBytes (24)}}));
        place (location, stem);
    }
    void select (int32_t location) const
    {
        core->selectProgram (location, ProcessingCore::Standby::restoreAfter, ForcedRate::ignore, MixValues::read);
    }

    // The display's way: the record cleared, every text written, NEXTSTEP last.
    void post (const Job& job) const
    {
        core->doCommand (Id::clearJob, nullptr);
        Job all = displayTexts();
        all.insert (all.end(), job.begin(), job.end());
        std::stable_partition (all.begin(), all.end(), [] (const auto& entry) { return entry.first != "NEXTSTEP"; });
        for (const auto& [key, value] : all)
        {
            core->setText (Id::jobKey, Text (key.c_str()), nullptr);
            core->setText (Id::jobValue, Text (value.c_str()), nullptr);
        }
    }
    bool poll() const { return core->getBool (Id::batchStep, nullptr); }
    std::string message() const { return core->getText (Id::batchStep, nullptr).toStdString(); }
    std::string value (const std::string& key) const
    {
        return CoreBatchEngine::record (*core).value (Text (key.c_str())).toStdString();
    }
    // Polls until the job ends (at most limit polls); the messages of the steps.
    std::vector<std::string> runJob (int limit = 10) const
    {
        std::vector<std::string> messages;
        for (int i = 0; i < limit && ! poll(); ++i)
            messages.push_back (message());
        return messages;
    }
    bool used (uint32_t location) const { return core->library()->slotInfo (location).used; }
    std::string nameAt (uint32_t location) const { return core->library()->slotName (location).toStdString(); }
    int loadCount() const
    {
        const std::vector<std::string> texts = log();
        return static_cast<int> (std::count_if (texts.begin(), texts.end(),
                                                [] (const std::string& t) { return t.rfind ("ldpsm starts", 0) == 0; }));
    }
    std::string file (const std::string& relativePath) const { return folder.temp.readFile (relativePath); }
};

// Every file under a folder with its bytes (the log left out).
inline std::map<std::string, std::string> snapshot (const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (folder))
    {
        if (! entry.is_regular_file() || entry.path().filename().string() == logFileName)
            continue;
        std::ifstream in (entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[std::filesystem::relative (entry.path(), folder).generic_string()] = bytes.str();
    }
    return files;
}

// The paths whose bytes differ between two snapshots (added and removed ones too).
inline std::vector<std::string> changedFiles (const std::map<std::string, std::string>& before,
                                              const std::map<std::string, std::string>& after)
{
    std::vector<std::string> changed;
    for (const auto& [path, bytes] : after)
        if (auto old = before.find (path); old == before.end() || old->second != bytes)
            changed.push_back (path);
    for (const auto& [path, bytes] : before)
        if (after.find (path) == after.end())
            changed.push_back (path);
    return changed;
}

// The items of a package file (upper-case name, bytes).
inline std::map<std::string, std::string> packageItems (const std::string& path)
{
    FileStore store (makeCounted<MemoryPool>());
    std::map<std::string, std::string> items;
    if (! mountPackage (store, Text (path.c_str()), Text ("0"), OnlyNew::no))
        return items;
    for (int32_t i = 0; i < store.entryCount(); ++i)
    {
        const FileStore::EntryListing listing = store.entryName (i);
        const FileStore::EntryImage image = store.entryImage (listing.id);
        if (image.loaded)
            items[listing.name.upper().toStdString()] =
                std::string (reinterpret_cast<const char*> (image.bytes), static_cast<size_t> (image.sizeBytes));
    }
    return items;
}

} // namespace batch_testing
