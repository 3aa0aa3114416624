// Helpers of the plug-in's editor suites: a module folder whose setup names
// our test skin (copied from the build into the folder's Skins/), and the
// built-in background's size read from its PNG header.
#pragma once

#include "tests/plugin/PluginTestSupport.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <cstdint>
#include <filesystem>
#include <chrono>
#include <thread>
#include <string>
#include <utility>

namespace plugin_editor_testing
{

inline std::string skinKeys()
{
    return plugin_testing::key ("SKINSUBPATH", "Skins/") + plugin_testing::key ("SKINNAME", "test-panel");
}

// A module folder with the test skin beside the standard programs.
inline void addTestSkin (const plugin_testing::ModuleFolder& folder)
{
    const std::filesystem::path target = folder.temp.file ("Skins/test-panel");
    std::filesystem::create_directories (target);
    std::filesystem::copy (ZORVAN_TEST_SKIN_DIR, target, std::filesystem::copy_options::recursive);
}

// Width and height from the IHDR chunk of the built-in background (id 100),
// which the test skin names "NULL".
inline std::pair<int32_t, int32_t> builtinBackgroundSize()
{
    const auto png = panel_art::builtinPicture (100);
    auto bigEndian = [&] (size_t at) {
        return static_cast<int32_t> ((uint32_t (png[at]) << 24) | (uint32_t (png[at + 1]) << 16) | (uint32_t (png[at + 2]) << 8)
                                     | uint32_t (png[at + 3]));
    };
    if (png.size() < 24)
        return {0, 0};
    return {bigEndian (16), bigEndian (20)};
}

using testing_support::threadCount;

// The thread count once it has held for a few samples (threads that end
// or start on their own, such as the boot's, have settled), or after a
// generous limit that only catches a hang.
inline int32_t settledThreadCount()
{
    int32_t count = threadCount();
    int32_t steady = 0;
    for (int32_t sample = 0; sample < 200 && steady < 10; ++sample)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const int32_t now = threadCount();
        steady = now == count ? steady + 1 : 0;
        count = now;
    }
    return count;
}

inline int32_t descriptorCount()
{
    int32_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace plugin_editor_testing
