// The effect's editor in a window of our host against a real X server
// (Xvfb in CI): open into a parent window the test makes (its id, and the
// host's Display* in the value), idle, close; twenty cycles leave threads,
// descriptors and X windows where they were.
#include "tests/plugin/EditorTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace plugin_editor_x11_test
{

using plugin_testing::ModuleFolder;

class PluginEditorX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display: these tests run under xvfb-run (label plugin-x11)";
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 400, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);
        loadPlugin();
    }

    void loadPlugin()
    {
        plugin_editor_testing::addTestSkin (folder);
        plugin = folder.start(); // booted: the instance's own threads run already
    }

    void TearDown() override
    {
        if (display == nullptr)
            return;
        if (plugin)
            plugin->close();
        plugin.reset();
        XDestroyWindow (display, parent);
        XSync (display, False);
        XCloseDisplay (display);
    }

    bool open() { return plugin->editorOpen (reinterpret_cast<void*> (static_cast<uintptr_t> (parent)), display); }

    // The parent's children with their sizes.
    std::vector<std::pair<int32_t, int32_t>> children()
    {
        std::vector<std::pair<int32_t, int32_t>> sizes;
        Window root = 0;
        Window up = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, parent, &root, &up, &list, &count) != 0)
        {
            for (unsigned int i = 0; i < count; ++i)
            {
                XWindowAttributes attributes {};
                XGetWindowAttributes (display, list[i], &attributes);
                sizes.emplace_back (attributes.width, attributes.height);
            }
            XFree (list);
        }
        return sizes;
    }

    void idleFor (int32_t calls)
    {
        for (int32_t i = 0; i < calls; ++i)
        {
            plugin->editorIdle();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    Display* display = nullptr;
    Window parent = 0;
    ModuleFolder folder {plugin_testing::steadyKeys() + plugin_editor_testing::skinKeys()};
    std::unique_ptr<host::PluginHost> plugin;
};

TEST_F (PluginEditorX11, OpenShowsAChildOfTheBackgroundsSizeAndCloseTakesItAway)
{
    vst::EditorRect rect {};
    ASSERT_TRUE (plugin->editorGetRect (rect));
    ASSERT_TRUE (open());
    idleFor (5);
    EXPECT_EQ (children(), (std::vector<std::pair<int32_t, int32_t>> {{rect.right - rect.left, rect.bottom - rect.top}}));
    plugin->editorClose();
    EXPECT_TRUE (children().empty());
    // A parent that is no window: the open fails and nothing stays open.
    EXPECT_FALSE (plugin->editorOpen (reinterpret_cast<void*> (uintptr_t {0x7fff0001}), display));
    EXPECT_TRUE (children().empty());
    ASSERT_TRUE (open());
    EXPECT_EQ (children().size(), 1u);
    plugin->editorClose();
}

TEST_F (PluginEditorX11, TwentyCyclesLeaveThreadsDescriptorsAndWindowsWhereTheyWere)
{
    // One cycle first: what the first open makes once (pictures, caches) stays.
    ASSERT_TRUE (open());
    idleFor (2);
    plugin->editorClose();
    const int32_t threads = plugin_editor_testing::settledThreadCount();
    const int32_t descriptors = plugin_editor_testing::descriptorCount();
    for (int32_t cycle = 0; cycle < 20; ++cycle)
    {
        ASSERT_TRUE (open()) << cycle;
        EXPECT_EQ (children().size(), 1u) << cycle;
        idleFor (2);
        plugin->editorClose();
        EXPECT_TRUE (children().empty()) << cycle;
    }
    // None left behind (a thread of the instance's own may have ended meanwhile).
    EXPECT_LE (plugin_editor_testing::settledThreadCount(), threads);
    EXPECT_EQ (plugin_editor_testing::descriptorCount(), descriptors);
}

} // namespace plugin_editor_x11_test
