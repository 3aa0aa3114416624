// The display server inside an instance: the host's audio thread automates
// parameter 0 and sends MIDI program changes while the editor's thread reads
// the LCD (message 100104) and the control thread updates the display, whose
// own thread loads each program on the job page. Nothing may race
// (ThreadSanitizer) or hang, with or without audio processing.
#include "core/properties/PropertyIds.h"
#include "display/DisplayModes.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace threaded_instance_display_test
{

using plugin_testing::eventually;
using plugin_testing::key;
using plugin_testing::ModuleFolder;
using plugin_testing::programChange;

// A host's audio thread: every block period parameter 0 moves, every tenth
// a program change to the other program follows; it stops when asked, after
// at least `changes` changes. With `processes` it also processes blocks of
// 256 frames.
class PlayingHost
{
public:
    PlayingHost (host::PluginHost& plugin, int32_t changes, bool processing)
        : leastChanges (changes), processes (processing), thread ([this, &plugin] { run (plugin); })
    {
    }
    ~PlayingHost() { stop(); }

    void stop()
    {
        stopRequested.store (true);
        if (thread.joinable())
            thread.join();
    }
    int32_t changesSent() const { return changes.load(); }
    int32_t lastProgram() const { return program; } // after stop
    bool allFinite() const { return finite.load(); }

private:
    void run (host::PluginHost& plugin)
    {
        std::vector<float> in (256, 0.1f);
        std::vector<float> left (256);
        std::vector<float> right (256);
        float* inputs[2] { in.data(), in.data() };
        float* outputs[2] { left.data(), right.data() };
        std::vector<uint8_t> listBytes (16 + 8 * 2, 0);
        auto* list = reinterpret_cast<vst::EventList*> (listBytes.data());
        for (int32_t i = 0; ! stopRequested.load() || changes.load() < leastChanges; ++i)
        {
            if (i % 10 == 9)
            {
                program = 1 - program;
                vst::MidiEvent event = programChange (static_cast<uint8_t> (program));
                list->count = 1;
                list->events[0] = reinterpret_cast<vst::Event*> (&event);
                plugin.processEvents (*list);
                changes.fetch_add (1);
            }
            plugin.setParameter (0, static_cast<float> (i % 100) / 100.0f);
            if (! processes)
            {
                std::this_thread::sleep_for (std::chrono::microseconds (500));
                continue;
            }
            plugin.processReplacing (inputs, outputs, 256);
            for (size_t s = 0; s < left.size(); ++s)
                if (! std::isfinite (left[s]) || ! std::isfinite (right[s]))
                    finite.store (false);
        }
    }

    const int32_t leastChanges;
    const bool processes;
    int32_t program = 0;
    std::atomic<bool> stopRequested {false};
    std::atomic<int32_t> changes {0};
    std::atomic<bool> finite {true};
    std::thread thread; // last: it starts once the members above exist
};

void runTogether (bool processing)
{
    const ModuleFolder folder (plugin_testing::steadyKeys() + key ("GUIRATE", "1000"));
    auto plugin = plugin_testing::startInstance (folder);
    PluginEffect& port = plugin_testing::effectOf (*plugin);
    ControlThread& control = *port.controlThread();

    std::vector<double> cells;
    int32_t reads = 0;
    {
        PlayingHost audio (*plugin, 6, processing);
        // The editor's thread: the LCD read as its view reads it.
        const int64_t updatesBefore = control.displayUpdateCount();
        while (audio.changesSent() < 6 || control.displayUpdateCount() < updatesBefore + 20)
        {
            int32_t size = 0;
            ASSERT_EQ (port.getPropertyLocked (lcdCellsMessage, 0, 0, nullptr, 0, size), 0);
            cells.resize (static_cast<size_t> (size) / sizeof (double));
            ASSERT_EQ (port.getPropertyLocked (lcdCellsMessage, 0, 0, cells.data(), size, size), 0);
            ++reads;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        audio.stop();
        EXPECT_TRUE (audio.allFinite());
        // The last change is loaded once the job pages are done.
        const int32_t last = audio.lastProgram();
        EXPECT_TRUE (eventually ([&] {
            EventLock::Scoped noTicks (control.lock());
            return port.displayServer()->currentMode() == DisplayMode::program && ! port.displayServer()->isLoadUnderWay()
                   && port.rackRef()->getInt (PropertyIds::currentLocation, nullptr) == last;
        })) << "mode " << port.displayServer()->currentMode() << " under way " << port.displayServer()->isLoadUnderWay()
            << " location " << port.rackRef()->getInt (PropertyIds::currentLocation, nullptr) << " last " << last << " log "
            << port.displayServer()->batchLog().line (0).toStdString() << "/" << port.displayServer()->batchLog().line (1).toStdString();
    }
    EXPECT_GT (reads, 0);
    EXPECT_FALSE (cells.empty());
    plugin->close();
}

TEST (ThreadedInstanceDisplay, AutomationProgramChangesUpdatesAndLcdReadsRunTogether)
{
    runTogether (false);
}

TEST (ThreadedInstanceDisplay, AudioAutomationProgramChangesAndLcdReadsRunTogether)
{
    runTogether (true);
}

} // namespace threaded_instance_display_test
