// The effect's editor through our host, without an X server: every instance
// declares an editor, the built-in panel where the skin is missing or
// unreadable, and its rectangle is the background's size.
#include "tests/plugin/EditorTestSupport.h"

#include <gtest/gtest.h>

namespace plugin_editor_test
{

using plugin_testing::ModuleFolder;
using plugin_testing::steadyKeys;

TEST (PluginEditor, ASkinGivesAnEditorTheSizeOfItsBackground)
{
    const ModuleFolder folder (steadyKeys() + plugin_editor_testing::skinKeys());
    plugin_editor_testing::addTestSkin (folder);
    auto plugin = folder.load();
    EXPECT_EQ (plugin->effect().flags & vst::EffectFlags::hasEditor, vst::EffectFlags::hasEditor);
    vst::EditorRect rect {-1, -1, -1, -1};
    ASSERT_TRUE (plugin->editorGetRect (rect));
    const auto [width, height] = plugin_editor_testing::builtinBackgroundSize();
    ASSERT_GT (width, 0);
    EXPECT_EQ (rect.top, 0);
    EXPECT_EQ (rect.left, 0);
    EXPECT_EQ (rect.right, width);
    EXPECT_EQ (rect.bottom, height);
    // A close before any open, and idles, are harmless.
    plugin->editorIdle();
    plugin->editorClose();
    plugin->close();
}

TEST (PluginEditor, WithoutAUsableSkinTheBuiltInPanelIsTheEditor)
{
    const struct
    {
        const char* name;
        std::string keys;
        const char* skinText; // null: no ROM.XML
    } cases[] = {
        {"no skin named", "", nullptr},
        {"a skin folder without ROM.XML", plugin_editor_testing::skinKeys(), nullptr},
        {"a ROM.XML without SKIN", plugin_editor_testing::skinKeys(), "<OTHER><GLOBAL/></OTHER>"},
        {"a ROM.XML that does not parse", plugin_editor_testing::skinKeys(), "<SKIN><GLOBAL>"},
    };
    const auto [width, height] = plugin_editor_testing::builtinBackgroundSize();
    ASSERT_GT (width, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ModuleFolder folder (steadyKeys() + c.keys);
        std::filesystem::create_directories (folder.temp.file ("Skins/test-panel"));
        if (c.skinText != nullptr)
            folder.write ("Skins/test-panel/ROM.XML", c.skinText);
        auto plugin = folder.load();
        EXPECT_EQ (plugin->effect().flags & vst::EffectFlags::hasEditor, vst::EffectFlags::hasEditor);
        vst::EditorRect rect {};
        ASSERT_TRUE (plugin->editorGetRect (rect));
        EXPECT_EQ (rect.right - rect.left, width);
        EXPECT_EQ (rect.bottom - rect.top, height);
        plugin->editorIdle();
        plugin->editorClose();
        plugin->close();
    }
}

} // namespace plugin_editor_test
