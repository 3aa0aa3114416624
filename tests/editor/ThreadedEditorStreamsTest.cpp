// Both streams through an open editor at once, on our test skin: the
// window thread moves sliders, drags the pad, clicks buttons, idles and
// draws; a control thread posts a panel state every 2 ms (and now and then
// a text entry) while the display changes its screen; an audio-like thread
// calls the host's parameter get and set. No race (ThreadSanitizer), no
// hang, and afterwards the panel still follows the state.
#include "editor/EditorPanel.h"
#include "tests/display/support/DisplayHarness.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace threaded_editor_streams_test
{

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> stateBytes (const GuiStateBlock& state)
{
    std::vector<uint8_t> bytes (sizeof (state));
    std::memcpy (bytes.data(), &state, sizeof (state));
    return bytes;
}

TEST (ThreadedEditorStreams, MovesStatesDisplayAndAudioRunTogether)
{
    panel_art::registerBuiltinPictures();
    FakeMessagePort port;
    DisplayHarness::Options options;
    options.port = &port;
    DisplayHarness display (options);
    DisplayServer& server = display.server();
    port.attachServer (&server);
    EditorContext context;
    context.port = &port;
    context.displayServer = &server;
    context.skin = SkinModel::load (makeCounted<MemoryPool>(), Text (ZORVAN_TEST_SKIN_DIR), CountedRef<FileStore>(),
                                    CountedRef<PatchList>(), Text (""));
    context.settings.ledSpeed = 200.0;
    EditorPanel editor (context);
    std::atomic<int32_t> focusChanges {0};
    editor.setKeyboardFocusRequest ([&focusChanges] (bool) { ++focusChanges; });
    ASSERT_TRUE (editor.open (0));

    std::atomic<bool> stop {false};
    std::atomic<int32_t> states {0};
    std::thread control ([&] {
        std::mt19937 random (3);
        for (int32_t step = 0; ! stop.load(); ++step)
        {
            GuiStateBlock state;
            state.fontColour = static_cast<int16_t> (step / 100 % 2);
            state.overflow = static_cast<uint8_t> (step % 3 == 0);
            state.standby = static_cast<uint8_t> (step / 50 % 2);
            state.metersRefreshed = static_cast<uint8_t> (step % 2);
            for (double& level : state.meterLevels)
                level = -double (random() % 60);
            for (float& value : state.parameters)
                value = float (random() % 1001) / 1000.0f;
            for (int16_t& direction : state.mixDirections)
                direction = static_cast<int16_t> (random() % 4);
            for (uint8_t& lamp : state.lamps)
                lamp = static_cast<uint8_t> (random() % 2);
            port.setGuiState (stateBytes (state));
            port.notifyKey (guiStateMessage);
            if (step % 25 == 0)
            {
                port.setTextEntry (static_cast<uint8_t> (step / 25 % 2));
                port.notifyKey (textEntryMessage);
            }
            {
                EventLock::Scoped hold (server.lock());
                server.screen().printAt (Text (("Step " + std::to_string (step)).c_str()), 0, step % 8,
                                         step % 2 == 0 ? GlyphMap::smallNormal : GlyphMap::smallInverse, 0, Wrap::no);
            }
            ++states;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    std::atomic<int64_t> audioCalls {0};
    std::thread audio ([&] {
        for (int32_t block = 0; ! stop.load(); ++block)
        {
            const int32_t parameter = block % parameterRecordCount;
            port.setHostParameter (parameter, 1.0 - port.hostParameter (parameter));
            ++audioCalls;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // The window thread: about two seconds of moves, clicks, idle and drawing.
    std::mt19937 random (7);
    gui::Image image;
    int32_t moves = 0;
    const auto end = Clock::now() + std::chrono::seconds (2);
    const auto hardEnd = end + std::chrono::seconds (60); // a slow machine still makes its moves
    while ((Clock::now() < end || moves < 20) && Clock::now() < hardEnd)
    {
        const int32_t slot = static_cast<int32_t> (random() % 10);
        if (gui::Control* const slider = editor.slot (slot).control.get())
        {
            slider->setValue (float (random() % 101) / 100.0f);
            editor.valueChanged (*slider);
            ++moves;
        }
        EditorFrame& frame = *editor.frame();
        frame.mouseDown ({70.0, 65.0}, gui::buttons::left); // the pad
        frame.mouseMoved ({20.0 + random() % 100, 20.0 + random() % 90}, gui::buttons::left);
        frame.mouseUp ({70.0, 65.0}, 0);
        const gui::Point button {205.0 + 40.0 * (random() % 5), 240.0}; // program rows 1 .. 5
        frame.mouseDown (button, gui::buttons::left);
        frame.mouseUp (button, 0);
        editor.idle();
        frame.renderDirty (image);
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    stop = true;
    control.join();
    audio.join();

    // The listener still follows the state: one more, then its period.
    GuiStateBlock last;
    last.parameters[0] = 0.125f;
    port.setGuiState (stateBytes (last));
    const auto hang = Clock::now() + std::chrono::seconds (20);
    while (editor.slot (0).control->value() != 0.125f && Clock::now() < hang)
    {
        port.notifyKey (guiStateMessage);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_FLOAT_EQ (editor.slot (0).control->value(), 0.125f);
    EXPECT_GT (states.load(), 20);
    EXPECT_GE (moves, 20);
    EXPECT_GT (audioCalls.load(), 20);
    EXPECT_FALSE (port.writesOf (inputEventMessage).empty());
    EXPECT_FALSE (port.automations().empty());
    editor.close();
    EXPECT_EQ (port.registrationCount(), 0);
}

} // namespace threaded_editor_streams_test
