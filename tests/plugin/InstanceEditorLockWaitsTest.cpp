// Audio is never held up by the editor: while the host's audio thread
// processes, an open editor (no X window: it draws into its frame) is moved,
// clicked and drawn on the window thread, the control thread posts the
// panel state and updates the display, and the listener applies the states.
// The locks the audio thread took, as its process calls noted them, name
// none of the editor's, the port's, the display's or the control thread's.
// No clock is compared: the check is which locks, not how long.
#include "editor/EditorPanel.h"
#include "platform/os/LockWaits.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/EditorTestSupport.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace instance_editor_lock_waits_test
{

using Clock = std::chrono::steady_clock;
using plugin_testing::key;
using plugin_testing::ModuleFolder;

// The locks of the window, listener and control threads: the audio thread
// takes none of them.
const std::set<std::string>& editorSideLocks()
{
    static const std::set<std::string> names {"panelLock",        "drawLock",         "popupLock",    "bitmapCacheLock",
                                              "panelBitmapLock",  "browserPopupLock", "editorGlobalLock", "listenerItemLock",
                                              "portLock",         "portListenerLock", "displayLock",  "controlLock",
                                              "controlEditorLock"};
    return names;
}

std::vector<os::LockFigures> collectFigures (bool clear)
{
    std::vector<os::LockFigures> figures (os::LockWaitTable::capacity);
    const int32_t count = os::LockWaitTable::processWide().collect (figures.data(), os::LockWaitTable::capacity, clear);
    figures.resize (static_cast<size_t> (count));
    return figures;
}

// The host's audio thread: blocks of 256 frames, about one per millisecond.
class AudioThread
{
public:
    explicit AudioThread (host::PluginHost& plugin) : thread ([this, &plugin] { run (plugin); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        stopRequested.store (true);
        if (thread.joinable())
            thread.join();
    }
    int64_t calls() const { return callCount.load(); }

private:
    void run (host::PluginHost& plugin)
    {
        std::vector<float> in (256, 0.1f);
        std::vector<float> left (256);
        std::vector<float> right (256);
        float* inputs[2] {in.data(), in.data()};
        float* outputs[2] {left.data(), right.data()};
        while (! stopRequested.load())
        {
            plugin.processReplacing (inputs, outputs, 256);
            callCount.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    std::atomic<bool> stopRequested {false};
    std::atomic<int64_t> callCount {0};
    std::thread thread; // last: it starts once the members above exist
};

TEST (InstanceEditorLockWaits, TheAudioThreadTakesNoneOfTheEditorsLocksWhileTheEditorWorks)
{
    panel_art::registerBuiltinPictures();
    const ModuleFolder folder (plugin_testing::steadyKeys() + plugin_editor_testing::skinKeys() + key ("GUIRATE", "1000"));
    plugin_editor_testing::addTestSkin (folder);
    InstanceOptions options = plugin_testing::instanceOptions (folder);
    options.editorInHostWindow = false;
    auto plugin = plugin_testing::startInstance (options);
    PluginEffect& effect = plugin_testing::effectOf (*plugin);
    EditorPanel* const editor = effect.editorPanel();
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (plugin->editorOpen (nullptr));
    ControlThread& control = *effect.controlThread();

    collectFigures (true); // from here on
    int32_t moves = 0;
    int64_t audioCalls = 0;
    {
        AudioThread audio (*plugin);
        const int64_t postsBefore = control.panelPostCount();
        const int64_t updatesBefore = control.displayUpdateCount();
        std::mt19937 random (11);
        gui::Image image;
        const auto hang = Clock::now() + std::chrono::seconds (60);
        while ((moves < 40 || audio.calls() < 100 || control.panelPostCount() < postsBefore + 20
                || control.displayUpdateCount() < updatesBefore + 20)
               && Clock::now() < hang)
        {
            // The window thread: a slider, the pad, a program button now and
            // then, the bypass button twice, idle and drawing.
            const int32_t slot = moves % 10;
            if (gui::Control* const slider = editor->slot (slot).control.get())
            {
                slider->setValue (float (random() % 101) / 100.0f);
                editor->valueChanged (*slider);
            }
            EditorFrame& frame = *editor->frame();
            frame.mouseDown ({70.0, 65.0}, gui::buttons::left);
            frame.mouseMoved ({20.0 + random() % 100, 20.0 + random() % 90}, gui::buttons::left);
            frame.mouseUp ({70.0, 65.0}, 0);
            if (moves % 15 == 7)
            {
                const gui::Point button {205.0 + 40.0 * (random() % 3), 240.0}; // program rows 1 .. 3
                frame.mouseDown (button, gui::buttons::left);
                frame.mouseUp (button, 0);
            }
            if (moves % 20 == 10)
            {
                const gui::Point bypass {552.0, 241.0};
                frame.mouseDown (bypass, gui::buttons::left);
                frame.mouseUp (bypass, 0);
            }
            plugin->editorIdle();
            frame.renderDirty (image);
            ++moves;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        audio.stop();
        audioCalls = audio.calls();
        EXPECT_GE (control.panelPostCount(), postsBefore + 20) << "the control thread posted too few panel states";
    }
    const std::vector<os::LockFigures> figures = collectFigures (false);
    plugin->editorClose();
    plugin->suspend();
    plugin->close();

    EXPECT_GE (moves, 40);
    EXPECT_GE (audioCalls, 100);
    // The recording saw the audio thread's own locks (the engines' process
    // lock): an empty list would prove nothing.
    uint64_t processLockTakes = 0;
    for (const os::LockFigures& lock : figures)
    {
        const std::string name = lock.name != nullptr ? lock.name : "(unnamed)";
        if (name == "processLock" && lock.kind == os::LockKind::eventLock)
            processLockTakes += lock.takes;
        EXPECT_EQ (editorSideLocks().count (name), 0u)
            << "the audio thread " << (lock.waits > 0 ? "waited for " : "took ") << name << " (" << os::lockKindName (lock.kind)
            << "): takes " << lock.takes << ", failed tries " << lock.failedTries << ", waits " << lock.waits;
    }
    EXPECT_GT (processLockTakes, 0u);
}

} // namespace instance_editor_lock_waits_test
