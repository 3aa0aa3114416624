// The effect's close (message 100109, on the listener thread) and the
// host's close at the same moment: neither waits for the other, and a
// listener that began the close is kept until the editor goes.
#include "editor/EditorPanel.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tests/support/TempFolder.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace threaded_editor_panel_test
{

TEST (ThreadedEditorPanel, TheEffectsCloseAndTheHostsCloseMayMeet)
{
    panel_art::registerBuiltinPictures();
    testing_support::TempFolder folder;
    folder.writeFile ("ROM.XML", "<SKIN><GLOBAL><BACKGROUND>NULL</BACKGROUND></GLOBAL></SKIN>");
    EditorContext context;
    context.skin = SkinModel::load (makeCounted<MemoryPool>(), Text (folder.path().c_str()), CountedRef<FileStore>(),
                                    CountedRef<PatchList>(), Text (""));
    using Clock = std::chrono::steady_clock;
    for (int32_t round = 0; round < 20; ++round)
    {
        const bool effectFirst = round % 2 == 1; // else both at once
        FakeMessagePort port;
        context.port = &port;
        auto editor = std::make_unique<EditorPanel> (context);
        ASSERT_TRUE (editor->open (0));
        port.notifyKey (editorCloseMessage); // delivered on the listener thread within its period
        const auto hang = Clock::now() + std::chrono::seconds (10);
        while (effectFirst && ! editor->isClosingFromListener() && Clock::now() < hang)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        std::thread host ([&] { editor->close(); });
        host.join();
        EXPECT_FALSE (editor->isOpen());
        if (effectFirst)
        {
            ASSERT_TRUE (editor->isClosingFromListener());
            EXPECT_TRUE (editor->hasListener()); // the thread that closed stays to the end
            EXPECT_FALSE (editor->open (0));
        }
        editor.reset(); // joins a listener that is left, with no lock held
        EXPECT_EQ (port.registrationCount(), 0);
    }
}

} // namespace threaded_editor_panel_test
