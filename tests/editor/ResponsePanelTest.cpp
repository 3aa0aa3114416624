// The panel's ways to a user's response file, on the factory skin's panel
// rendered offscreen (no X window): the load key beside the program
// buttons, pressed and released as a user clicks it; the desktop's dialog
// (stand-in programs on a PATH of the test's own, no session bus) and the
// panel's own browser when there is none or the user asks for it; files
// dragged over the panel, accepted or refused with words; the browser's
// listing and pages; the recent files and where a choice starts.
#include "editor/EditorPanel.h"
#include "editor/RecentResponses.h"
#include "editor/ResponseBrowser.h"
#include "editor/ResponseNames.h"
#include "library/import/ResponsePicture.h"
#include "platform/gui/PngCodec.h"
#include "tests/display/support/DisplayHarness.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace response_panel_test
{

using testing_support::ScopedVariable;

class RecordingTaker : public ResponseTaker
{
public:
    void takeResponseFile (const std::string& path) override { taken.push_back (path); }
    void stepResponse (int32_t direction) override { steps.push_back (direction); }
    std::vector<std::string> taken;
    std::vector<int32_t> steps;
};

// A home of the test's own with music in it, no session bus, the dialog
// programs looked for in a folder of the test's own, the recent files kept
// in the test's folder.
struct Desk
{
    Desk()
    {
        std::filesystem::create_directories (home.file ("irs/Rooms"));
        std::filesystem::create_directories (home.file ("irs/.hidden"));
        for (const char* name : {"irs/Hall.wav", "irs/plate.W64", "irs/notes.txt", "irs/Rooms/Small.wav", "irs/.secret.wav"})
            home.writeFile (name, "x");
        std::filesystem::create_directories (programs.path());
    }

    // A stand-in dialog program: writes its arguments and runs body.
    void dialog (const std::string& name, const std::string& body) const
    {
        const std::string path = programs.file (name);
        std::ofstream (path) << "#!/bin/sh\n" << body << "\n";
        chmod (path.c_str(), 0755);
    }

    testing_support::TempFolder home;
    testing_support::TempFolder programs;
    std::string homePath = home.path();
    std::string configPath = home.file ("config");
    std::string searchPath = programs.path() + ":/bin:/usr/bin";
    ScopedVariable homeVariable {"HOME", homePath.c_str()};
    ScopedVariable config {"XDG_CONFIG_HOME", configPath.c_str()};
    ScopedVariable bus {"DBUS_SESSION_BUS_ADDRESS", nullptr};
    ScopedVariable runtime {"XDG_RUNTIME_DIR", nullptr};
    ScopedVariable setting {"ZORVAN_FILE_CHOOSER", nullptr};
    ScopedVariable path {"PATH", searchPath.c_str()};
    ScopedVariable display {"DISPLAY", nullptr}; // no dialog can show: a test that wants one names a display
};

struct ResponsePanel
{
    ResponsePanel()
    {
        panel_art::registerBuiltinPictures();
        DisplayHarness::Options options;
        options.port = &port;
        display = std::make_unique<DisplayHarness> (options);
        port.attachServer (&display->server());
        skin = SkinModel::load (makeCounted<MemoryPool>(), Text (ZORVAN_FACTORY_SKIN_PACKAGE), CountedRef<FileStore>(),
            CountedRef<PatchList>(), Text (""));
        EditorContext context;
        context.port = &port;
        context.displayServer = &display->server();
        context.skin = skin;
        context.responses = &taker;
        context.recentResponsesFile = desk.home.file ("recent-responses");
        editor = std::make_unique<EditorPanel> (context);
    }

    gui::Frame& frame() { return *editor->frame(); }

    // A click on the load key (press and release), as the window hands it on.
    void clickKey (gui::MouseButtons modifiers = 0)
    {
        const gui::Rect key = editor->loadKey().view->rect();
        const gui::Point middle {(key.left + key.right) / 2.0, (key.top + key.bottom) / 2.0};
        frame().mouseDown (middle, gui::buttons::left | modifiers);
        frame().mouseUp (middle, gui::buttons::left | modifiers);
    }

    // Idles until done says so (a hang, not a speed, after 20 s).
    bool idleUntil (const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (std::chrono::steady_clock::now() < limit)
        {
            editor->idle();
            if (done())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return false;
    }

    // The browser's menu, popped up on the frame.
    gui::OptionMenu* menu()
    {
        const std::vector<gui::OptionMenu*> open = frame().openMenus();
        return open.empty() ? nullptr : open.front();
    }

    // Clicks the entry titled title in the open menu.
    bool choose (const std::string& title)
    {
        gui::OptionMenu* shown = menu();
        if (shown == nullptr)
            return false;
        for (int32_t i = 0; i < shown->entryCount(); ++i)
            if (shown->entryTitle (i) == title)
            {
                const gui::Rect entry = shown->entryRect (i);
                frame().mouseDown ({entry.left + 2.0, entry.top + 2.0}, gui::buttons::left);
                frame().mouseUp ({entry.left + 2.0, entry.top + 2.0}, gui::buttons::left);
                return true;
            }
        return false;
    }

    Desk desk;
    RecordingTaker taker;
    FakeMessagePort port;
    std::unique_ptr<DisplayHarness> display;
    CountedRef<SkinModel> skin;
    std::unique_ptr<EditorPanel> editor;
};

std::vector<std::string> titlesOf (gui::OptionMenu& menu)
{
    std::vector<std::string> titles;
    for (int32_t i = 0; i < menu.entryCount(); ++i)
        titles.push_back (menu.entryTitle (i));
    return titles;
}

TEST (ResponsePanel, TheLoadKeyStandsBesideTheProgramButtonsOnTheFactoryPanel)
{
    ResponsePanel panel;
    ASSERT_TRUE (panel.editor->open (0));
    const EditorPanel::LoadKey& key = panel.editor->loadKey();
    ASSERT_TRUE (key.present);
    ASSERT_TRUE (key.view);
    EXPECT_EQ (key.view->rect(), (gui::Rect {550, 24, 586, 38}));
    // Beside the program buttons' row, overlapping none of the panel's views
    // (the drop frame is drawn over all of them and takes no click).
    for (gui::View* view : panel.frame().views())
    {
        if (view == key.view.get() || view == panel.editor->dropHighlight())
            continue;
        EXPECT_TRUE (view->rect().intersection (key.view->rect()).isEmpty())
            << "a view at " << view->rect().left << ", " << view->rect().top;
    }
    EXPECT_FALSE (panel.editor->dropHighlight()->isMouseEnabled());
    panel.editor->close();
    EXPECT_FALSE (panel.editor->loadKey().view);
}

TEST (ResponsePanel, WithoutADesktopChooserTheKeyOpensThePanelsBrowserWhereAFileIsChosen)
{
    ResponsePanel panel;
    ASSERT_TRUE (panel.editor->open (0));
    panel.clickKey();
    ASSERT_TRUE (panel.idleUntil ([&] { return panel.menu() != nullptr; }));
    const std::string home = panel.desk.home.path() + "/";
    EXPECT_EQ (titlesOf (*panel.menu()).front(), home.size() <= 28 ? home : "..." + home.substr (home.size() - 25));
    ASSERT_TRUE (panel.choose ("irs/"));
    ASSERT_TRUE (panel.idleUntil ([&] { return panel.menu() != nullptr && titlesOf (*panel.menu()).size() == 5; }));
    EXPECT_EQ (titlesOf (*panel.menu()),
        (std::vector<std::string> {titlesOf (*panel.menu()).front(), "..", "Rooms/", "Hall.wav", "plate.W64"}));
    ASSERT_TRUE (panel.choose ("Hall.wav"));
    EXPECT_EQ (panel.taker.taken, std::vector<std::string> {panel.desk.home.file ("irs/Hall.wav")});
    EXPECT_EQ (panel.menu(), nullptr);
}

TEST (ResponsePanel, TheDesktopsDialogIsAskedFirstAndItsAnswerTakenWhenItComes)
{
    ResponsePanel panel;
    const std::string screen = ":99";
    ScopedVariable display ("DISPLAY", screen.c_str());
    panel.desk.dialog ("zenity", "sleep 0.2; echo '" + panel.desk.home.file ("irs/Rooms/Small.wav") + "'");
    ASSERT_TRUE (panel.editor->open (0));
    panel.clickKey();
    EXPECT_EQ (panel.editor->responseChooser()->desktopRoute(), gui::DesktopChooser::zenity);
    EXPECT_TRUE (panel.taker.taken.empty()); // the click returned before the dialog's answer
    ASSERT_TRUE (panel.idleUntil ([&] { return ! panel.taker.taken.empty(); }));
    EXPECT_EQ (panel.taker.taken, std::vector<std::string> {panel.desk.home.file ("irs/Rooms/Small.wav")});
    EXPECT_EQ (panel.menu(), nullptr);
}

TEST (ResponsePanel, AShiftClickOrTheSettingAsksForThePanelsBrowserAndADialogThatCannotShowPassesToIt)
{
    ResponsePanel panel;
    const std::string screen = ":99";
    ScopedVariable display ("DISPLAY", screen.c_str());
    panel.desk.dialog ("zenity", "echo /never/chosen.wav");
    ASSERT_TRUE (panel.editor->open (0));
    panel.clickKey (gui::buttons::shift);
    ASSERT_TRUE (panel.idleUntil ([&] { return panel.menu() != nullptr; }));
    panel.menu()->close();

    const std::string panelOnly = "panel";
    ScopedVariable setting ("ZORVAN_FILE_CHOOSER", panelOnly.c_str());
    panel.clickKey();
    EXPECT_FALSE (panel.editor->responseChooser()->desktopRoute().has_value());
    ASSERT_TRUE (panel.idleUntil ([&] { return panel.menu() != nullptr; }));
    panel.menu()->close();

    const std::string zenityOnly = "zenity";
    ScopedVariable only ("ZORVAN_FILE_CHOOSER", zenityOnly.c_str());
    panel.desk.dialog ("zenity", "echo 'cannot open display: :99' >&2; exit 1"); // GTK's words and exit
    panel.clickKey();
    ASSERT_TRUE (panel.idleUntil ([&] { return panel.menu() != nullptr; }));
    EXPECT_TRUE (panel.taker.taken.empty());
}

TEST (ResponsePanel, AShiftClickOpensTheBrowserWhileADialogIsPendingAndADialogStartsWhereTheLastLoadWas)
{
    ResponsePanel panel;
    const std::string screen = ":99";
    ScopedVariable display ("DISPLAY", screen.c_str());
    const std::string arguments = panel.desk.home.file ("zenity.args");
    panel.desk.dialog ("zenity", "printf '%s\\n' \"$@\" > '" + arguments + "'; sleep 30");
    ASSERT_TRUE (panel.editor->open (0));

    // Loads in three folders, one after the other while the panel stays
    // open: each press starts in the folder of the last.
    RecentResponses recent (panel.desk.home.file ("recent-responses"));
    for (const char* folder : {"irs/Rooms", "irs", "irs/.hidden"})
    {
        recent.add (panel.desk.home.file (std::string (folder) + "/Loaded.wav"));
        ASSERT_TRUE (recent.write()); // as the effect does after a load
        std::filesystem::remove (arguments);
        panel.clickKey();
        ASSERT_EQ (panel.editor->responseChooser()->desktopRoute(), gui::DesktopChooser::zenity);
        ASSERT_TRUE (
            panel.idleUntil ([&] { return std::filesystem::exists (arguments) && std::filesystem::file_size (arguments) > 0; }));
        std::ifstream written (arguments);
        std::string line;
        std::vector<std::string> lines;
        while (std::getline (written, line))
            lines.push_back (line);
        EXPECT_NE (std::find (lines.begin(), lines.end(), "--filename=" + panel.desk.home.file (folder) + "/"), lines.end())
            << folder;
        // The dialog is still up: a shift-click closes it and opens the browser there.
        panel.clickKey (gui::buttons::shift);
        EXPECT_FALSE (panel.editor->responseChooser()->desktopRoute().has_value());
        ASSERT_TRUE (panel.idleUntil ([&] { return panel.menu() != nullptr; }));
        EXPECT_EQ (panel.editor->responseChooser()->browser().folder(), panel.desk.home.file (folder) + "/");
        panel.menu()->close();
    }
    EXPECT_TRUE (panel.taker.taken.empty());
}

TEST (ResponsePanel, TheBrowserTakesTheKeyboardPagesBothWaysAndShowsNamesReadably)
{
    ResponsePanel panel;
    const std::string big = panel.desk.home.file ("irs/Big");
    std::filesystem::create_directories (big);
    std::vector<std::string> names {"B\xc3\xbchne.wav", "Kirche.wav", "Zimmer.wav", "\xc5\x81\xc3\xb3\x64\xc5\xba Hall.wav"};
    for (int k = 1; k <= 146; ++k)
        names.push_back ("R\xc3\xa4ume " + std::string (k < 10 ? "00" : k < 100 ? "0" : "") + std::to_string (k) + ".wav");
    for (const std::string& name : names)
        panel.desk.home.writeFile ("irs/Big/" + name, "x");
    RecentResponses recent (panel.desk.home.file ("recent-responses"));
    recent.add (big + "/Kirche.wav");
    ASSERT_TRUE (recent.write());
    ASSERT_TRUE (panel.editor->open (0));
    ResponseBrowser& browser = panel.editor->responseChooser()->browser();
    const auto key = [&] (gui::VirtualKey virtualKey, uint8_t character = 0)
    {
        gui::KeyEvent event;
        event.key = virtualKey;
        event.character = character;
        EXPECT_TRUE (panel.frame().keyDown (event));
    };
    const auto typed = [&] (uint8_t character) { key (gui::VirtualKey::none, character); };
    const auto shown = [&] (const std::string& title)
    {
        return panel.menu() != nullptr && browser.titles() == titlesOf (*panel.menu()) &&
            std::find (browser.titles().begin(), browser.titles().end(), title) != browser.titles().end();
    };

    panel.clickKey();
    ASSERT_TRUE (panel.idleUntil ([&] { return shown ("R\xe4ume 001.wav"); })); // Latin-1 as it is
    EXPECT_EQ (titlesOf (*panel.menu())[1], "Kirche.wav (Big)");
    EXPECT_EQ (titlesOf (*panel.menu()).back(), "more...");
    key (gui::VirtualKey::down);
    key (gui::VirtualKey::down);
    EXPECT_EQ (browser.litEntry(), 1);
    key (gui::VirtualKey::up);
    EXPECT_EQ (browser.litEntry(), 0);

    // A letter lights the next name beginning with it, on whatever page:
    // "Zimmer.wav" is on the third, which has "back..." and no "more...".
    typed ('z');
    ASSERT_TRUE (shown ("Zimmer.wav"));
    EXPECT_EQ (browser.titles()[static_cast<size_t> (browser.litEntry())], "Zimmer.wav");
    EXPECT_EQ (browser.titles()[1], "back...");
    EXPECT_NE (browser.titles().back(), "more...");
    typed ('L'); // the other letters as program names take them
    EXPECT_EQ (browser.titles()[static_cast<size_t> (browser.litEntry())],
        "L\xf3"
        "dz Hall.wav");

    // back... by the keyboard, then more... by the pointer.
    key (gui::VirtualKey::home);
    key (gui::VirtualKey::down);
    typed ('\r');
    ASSERT_TRUE (panel.idleUntil ([&] { return shown ("R\xe4ume 070.wav") && browser.titles()[1] == "back..."; }));
    ASSERT_TRUE (panel.choose ("more..."));
    ASSERT_TRUE (panel.idleUntil ([&] { return shown ("Zimmer.wav"); }));

    // Enter takes the lit file; nothing else is loaded.
    typed ('z');
    typed ('\r');
    EXPECT_EQ (panel.taker.taken, std::vector<std::string> {big + "/Zimmer.wav"});
    EXPECT_EQ (panel.menu(), nullptr);

    // Backspace shows the folder above; Escape closes; then keys go elsewhere.
    panel.clickKey();
    ASSERT_TRUE (panel.idleUntil ([&] { return shown ("Kirche.wav"); }));
    typed ('\b');
    ASSERT_TRUE (panel.idleUntil ([&] { return shown ("Big/"); }));
    EXPECT_EQ (browser.folder(), panel.desk.home.file ("irs") + "/");
    typed (27);
    EXPECT_EQ (panel.menu(), nullptr);
    gui::KeyEvent stray;
    stray.character = 'z';
    EXPECT_FALSE (panel.frame().keyDown (stray));
    EXPECT_EQ (panel.taker.taken.size(), 1u);
}

// A response made here: noise (a fixed generator) under an exponential
// decay reaching -60 dB at t60 seconds, each path its own seed.
std::vector<double> decayingNoise (int32_t rate, double seconds, double t60, uint32_t seed)
{
    std::vector<double> samples (static_cast<size_t> (seconds * rate));
    uint32_t state = seed;
    for (size_t k = 0; k < samples.size(); ++k)
    {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double> (state >> 8) / static_cast<double> (1u << 24) * 2.0 - 1.0;
        samples[k] = noise * std::pow (10.0, -3.0 * static_cast<double> (k) / (t60 * rate));
    }
    return samples;
}

// The envelope computed directly, in long double: per column of frames
// [c N / 200, (c + 1) N / 200) the mean square, in dB against the loudest
// column of all paths, never below -90 dB.
std::vector<std::vector<long double>> referenceEnvelope (const std::vector<std::vector<double>>& paths)
{
    size_t frames = 0;
    for (const auto& path : paths)
        frames = std::max (frames, path.size());
    std::vector<std::vector<long double>> squares (paths.size(), std::vector<long double> (200));
    long double loudest = 0.0L;
    for (size_t p = 0; p < paths.size(); ++p)
        for (size_t c = 0; c < 200; ++c)
        {
            const size_t first = c * frames / 200;
            const size_t end = std::max ((c + 1) * frames / 200, first + 1);
            long double sum = 0.0L;
            for (size_t k = first; k < end && k < paths[p].size(); ++k)
                sum += static_cast<long double> (paths[p][k]) * paths[p][k];
            squares[p][c] = sum / static_cast<long double> (end - first);
            loudest = std::max (loudest, squares[p][c]);
        }
    for (auto& path : squares)
        for (long double& value : path)
            value = value > 0.0L ? std::max (10.0L * std::log10 (value / loudest), -90.0L) : -90.0L;
    return squares;
}

// The record the effect serves (message 100111) of a picture.
ResponsePictureRecord recordOf (const ResponsePicture& picture, const std::string& name, uint32_t serial)
{
    ResponsePictureRecord record;
    record.serial = serial;
    record.pathCount = picture.pathCount;
    record.rateHz = picture.rateHz;
    record.lengthSeconds = static_cast<float> (picture.lengthSeconds);
    record.decaySeconds = static_cast<float> (picture.decaySeconds.value_or (0.0));
    std::strncpy (record.name, name.c_str(), sizeof record.name - 1);
    for (int32_t p = 0; p < picture.pathCount; ++p)
    {
        std::strncpy (record.pathLabels[p], picture.pathLabels[static_cast<size_t> (p)].c_str(), sizeof record.pathLabels[p] - 1);
        for (int32_t c = 0; c < 200; ++c)
            record.levelsDb[p][c] = picture.levelsDb[static_cast<size_t> (p)][static_cast<size_t> (c)];
    }
    return record;
}

// The ink's height in each pixel column of a band as rendered.
std::vector<int32_t> drawnHeights (const gui::Image& image, gui::Rect plot)
{
    std::vector<int32_t> heights;
    for (int32_t x = plot.left; x < plot.right; ++x)
    {
        int32_t lit = 0;
        for (int32_t y = plot.top; y < plot.bottom; ++y)
            lit += image.pixel (x, y) == ResponsePictureView::ink ? 1 : 0;
        heights.push_back (lit);
    }
    return heights;
}

TEST (ResponsePanel, ThePictureKeyDrawsTheResponsesEnvelopeOverTheLcdAsComputedDirectly)
{
    ResponsePanel panel;
    ASSERT_TRUE (panel.editor->open (0));
    const EditorPanel::LoadKey& key = panel.editor->pictureKey();
    ASSERT_TRUE (key.present);
    ASSERT_TRUE (key.view);
    ResponsePictureView& view = *panel.editor->responsePicture();
    const LcdGeometry lcd = panel.editor->frame()->lcdGeometry();
    EXPECT_EQ (view.rect(), (gui::Rect {lcd.left, lcd.top, lcd.right, lcd.bottom})); // over the LCD
    const auto clickPictureKey = [&]
    {
        const gui::Rect area = key.view->rect();
        const gui::Point middle {(area.left + area.right) / 2.0, (area.top + area.bottom) / 2.0};
        panel.frame().mouseDown (middle, gui::buttons::left);
        panel.frame().mouseUp (middle, gui::buttons::left);
    };

    // A true-stereo hall, 3 s, made to decay in 2.2 s; a cabinet, 20 ms, mono.
    constexpr int32_t rate = 48000;
    const std::vector<std::vector<double>> hall {decayingNoise (rate, 3.0, 2.2, 1), decayingNoise (rate, 3.0, 2.2, 2),
        decayingNoise (rate, 3.0, 2.2, 3), decayingNoise (rate, 3.0, 2.2, 4)};
    const std::vector<std::vector<double>> cabinet {decayingNoise (rate, 0.02, 0.012, 5)};
    struct Case
    {
        const char* name;
        const std::vector<std::vector<double>>* paths;
        std::vector<std::string> labels;
    };
    const Case cases[] {{"Hall.wav", &hall, {"L>L", "L>R", "R>L", "R>R"}}, {"Cabinet.wav", &cabinet, {"L+R"}}};
    uint32_t serial = 0;
    for (const Case& shown : cases)
    {
        std::vector<PicturedPath> paths;
        for (size_t p = 0; p < shown.paths->size(); ++p)
            paths.push_back ({shown.labels[p], &(*shown.paths)[p]});
        panel.port.setResponsePicture (recordOf (pictureOf (paths, rate), shown.name, ++serial));
        if (! panel.editor->isPictureShown())
            clickPictureKey();
        ASSERT_TRUE (panel.editor->isPictureShown());
        panel.editor->idle(); // a new serial is read
        ASSERT_EQ (view.picture().serial, serial) << shown.name;
        EXPECT_EQ (view.picture().pathCount, static_cast<int32_t> (shown.paths->size()));
        EXPECT_EQ (std::string (view.picture().pathLabels[0]), shown.labels[0]);

        gui::Image image;
        panel.frame().render (image);
        gui::writePngFile (std::string ("editor-response-picture-") + shown.name + ".png", image);
        const std::vector<std::vector<long double>> reference = referenceEnvelope (*shown.paths);
        for (size_t p = 0; p < shown.paths->size(); ++p)
        {
            const gui::Rect plot = view.plotOf (static_cast<int32_t> (p));
            const int32_t width = plot.right - plot.left;
            const int32_t height = plot.bottom - plot.top;
            ASSERT_GE (width, 200);
            ASSERT_GE (height, 8);
            const std::vector<int32_t> drawn = drawnHeights (image, plot);
            int32_t worst = 0;
            for (int32_t x = 0; x < width; ++x)
            {
                // Column x of the plot shows the record's column x * 200 / width;
                // 0 dB fills the band, -90 dB leaves it empty.
                const long double level = reference[p][static_cast<size_t> (int64_t (x) * 200 / width)];
                const auto expected = static_cast<int32_t> (std::lround ((level + 90.0L) / 90.0L * height));
                worst = std::max (worst, std::abs (drawn[static_cast<size_t> (x)] - expected));
            }
            EXPECT_LE (worst, 1) << shown.name << " path " << p; // a rounding at a pixel's edge at most
        }
    }
    // The title tells length and decay.
    EXPECT_EQ (ResponsePictureView::titleOf (view.picture()).rfind ("Cabinet.wav  0.020 s", 0), 0u);

    // A click on the picture (or the key again) puts it away.
    const gui::Rect area = view.rect();
    panel.frame().mouseDown ({area.left + 20.0, area.top + 20.0}, gui::buttons::left);
    panel.frame().mouseUp ({area.left + 20.0, area.top + 20.0}, gui::buttons::left);
    EXPECT_FALSE (panel.editor->isPictureShown());
    EXPECT_FALSE (view.frame());
}

TEST (ResponsePanel, AFileDraggedOverThePanelIsAcceptedOrRefusedWithWordsAndAFrame)
{
    ResponsePanel panel;
    ASSERT_TRUE (panel.editor->open (0));
    ResponseDropTarget& target = *panel.editor->responseDropTarget();
    DropHighlight& frame = *panel.editor->dropHighlight();
    DisplayServer& display = panel.display->server();
    const std::string hall = panel.desk.home.file ("irs/Hall.wav");

    EXPECT_TRUE (target.dragOver ({hall}, {300, 100}));
    EXPECT_EQ (frame.look(), DropHighlight::Look::accepting);
    EXPECT_EQ (display.notice().first.toStdString(), "DROP TO LOAD Hall.wav");
    target.dragLeft();
    EXPECT_EQ (frame.look(), DropHighlight::Look::none);
    EXPECT_TRUE (display.notice().first.isEmpty()); // taken away: nothing stays
    EXPECT_TRUE (panel.taker.taken.empty());

    struct Refused
    {
        std::vector<std::string> paths;
        const char* first;
        const char* second;
    };
    const Refused refusals[] {
        {{panel.desk.home.file ("irs/notes.txt")}, "CANNOT LOAD notes.txt",
            "not a sound file: WAV, AIFF, FLAC, Ogg, Opus, CAF, AU, W64 and RF64 are taken"},
        // No one file is to blame: the count, and what to do.
        {{hall, panel.desk.home.file ("irs/plate.W64")}, "2 files dropped: drop one at a time", ""},
        {{hall, hall, panel.desk.home.file ("irs/notes.txt")}, "3 files dropped: drop one at a time", ""},
    };
    for (const Refused& refused : refusals)
    {
        EXPECT_FALSE (target.dragOver (refused.paths, {300, 100}));
        EXPECT_EQ (frame.look(), DropHighlight::Look::refusing);
        target.dragLeft();
        EXPECT_EQ (display.notice().first.toStdString(), refused.first); // the words stay
        EXPECT_EQ (display.notice().second.toStdString(), refused.second);
        target.dropped (refused.paths, {300, 100}); // a source that drops all the same
    }
    EXPECT_TRUE (panel.taker.taken.empty());

    // A program button swapping its picture while a file loads goes under
    // the frame, which stays on top.
    EXPECT_TRUE (target.dragOver ({hall}, {300, 100}));
    gui::View swapped (gui::Rect {0, 0, 40, 20});
    panel.frame().addView (swapped);
    EXPECT_EQ (panel.frame().views().back(), &frame);
    panel.frame().removeView (swapped);
    target.dropped ({hall}, {300, 100});
    EXPECT_EQ (frame.look(), DropHighlight::Look::none);
    EXPECT_EQ (panel.taker.taken, std::vector<std::string> {hall});
}

TEST (ResponseBrowser, AFolderListsItsFoldersThenItsResponseFilesInNameOrderInPages)
{
    testing_support::TempFolder folder;
    for (const char* name : {"b.wav", "A.WAV", "c.w64", "d.wave", "notes.txt", ".hidden.wav", "e.flac", "f.mid"})
        folder.writeFile (name, "x");
    for (const char* name : {"zeta", "Alpha", ".git"})
        std::filesystem::create_directories (folder.file (name));
    ResponseBrowser::Listing listing = ResponseBrowser::listFolder (folder.path(), "", false);
    EXPECT_EQ (listing.folder, folder.path() + "/");
    EXPECT_EQ (listing.folders, (std::vector<std::string> {"Alpha", "zeta"}));
    EXPECT_EQ (listing.files, (std::vector<std::string> {"A.WAV", "b.wav", "c.w64", "d.wave", "e.flac"}));

    listing.recent = {"/music/one.wav", "/music/two.wav"};
    using Kind = ResponseBrowser::Entry::Kind;
    const std::vector<ResponseBrowser::Entry> first = ResponseBrowser::entriesOf (listing, 0);
    ASSERT_EQ (first.size(), 11u);
    EXPECT_EQ (first[0].kind, Kind::folderTitle);
    EXPECT_EQ (first[1].title, "one.wav (music)");
    EXPECT_EQ (first[1].path, "/music/one.wav");
    EXPECT_EQ (first[3].title, "..");
    EXPECT_EQ (first[4].title, "Alpha/");
    EXPECT_EQ (first[4].path, folder.path() + "/Alpha/");
    EXPECT_EQ (first[9].path, folder.path() + "/d.wave");
    EXPECT_EQ (first[10].path, folder.path() + "/e.flac");

    // A long folder: pages of at most a menu's capacity, "more..." leading on.
    for (int k = 0; k < 100; ++k)
        listing.files.push_back ("take" + std::to_string (100 + k) + ".wav");
    const size_t capacity = ResponseBrowser::entriesPerColumn * ResponseBrowser::columnsPerPage;
    size_t files = 0;
    for (int32_t page = 0; page < 3; ++page)
    {
        const std::vector<ResponseBrowser::Entry> entries = ResponseBrowser::entriesOf (listing, page);
        EXPECT_LE (entries.size(), capacity);
        for (const ResponseBrowser::Entry& entry : entries)
            files += entry.kind == Kind::file ? 1 : 0;
        EXPECT_EQ (entries.back().kind == Kind::more, page < 1) << page;
    }
    EXPECT_EQ (files, listing.files.size());

    // A folder that cannot be read lists nothing.
    EXPECT_TRUE (ResponseBrowser::listFolder (folder.file ("missing"), "", false).files.empty());
}

TEST (RecentResponses, TheNewestEightFirstKeptForTheNextSessionAndWhereAChoiceStarts)
{
    testing_support::TempFolder home;
    const std::string homePath = home.path();
    const std::string configPath = home.file ("config");
    ScopedVariable homeVariable ("HOME", homePath.c_str());
    ScopedVariable config ("XDG_CONFIG_HOME", configPath.c_str());
    EXPECT_EQ (RecentResponses::userFile(), configPath + "/zorvan/recent-responses");

    RecentResponses recent (RecentResponses::userFile());
    recent.read(); // none yet
    EXPECT_TRUE (recent.files().empty());
    EXPECT_EQ (recent.startFolder(), homePath + "/"); // no music folder named
    for (int k = 0; k < 10; ++k)
        recent.add ("/irs/take" + std::to_string (k) + ".wav");
    recent.add ("/irs/take5.wav");
    recent.add ("relative.wav"); // not a path the file can keep
    ASSERT_TRUE (recent.write());
    RecentResponses again (RecentResponses::userFile());
    again.read();
    EXPECT_EQ (again.files(),
        (std::vector<std::string> {"/irs/take5.wav", "/irs/take9.wav", "/irs/take8.wav", "/irs/take7.wav", "/irs/take6.wav",
            "/irs/take4.wav", "/irs/take3.wav", "/irs/take2.wav"}));
    EXPECT_EQ (again.startFolder(), homePath + "/"); // /irs does not exist

    std::filesystem::create_directories (home.file ("Musik"));
    home.writeFile ("config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    EXPECT_EQ (again.startFolder(), home.file ("Musik") + "/");
    again.add (home.file ("Musik/Hall.wav"));
    EXPECT_EQ (again.startFolder(), home.file ("Musik") + "/");

    // A damaged file reads as what it holds of paths, or as nothing when too long.
    const char damaged[] = "/a.wav\n\0/b.wav\nnot a path\n/a.wav\n";
    home.writeFile ("config/zorvan/recent-responses", std::string (damaged, sizeof (damaged) - 1));
    again.read();
    EXPECT_EQ (again.files(), std::vector<std::string> {"/a.wav"});
    home.writeFile ("config/zorvan/recent-responses", std::string (RecentResponses::maxFileBytes + 1, '/'));
    again.read();
    EXPECT_TRUE (again.files().empty());
}

TEST (ResponseNames, TheImportsFileTypesAndTextsForTheLcd)
{
    for (const char* name : {"Hall.wav", "HALL.WAV", "a.b.Wave", "x.w64", "Hall.flac", "Room.AIFF", "a.aif", "c.caf", "o.opus"})
        EXPECT_TRUE (isResponseFileName (name)) << name;
    for (const char* name : {"notes.txt", "wav", ".wav", "Hall.wav.txt", "a.wav/b", "Hall"})
        EXPECT_FALSE (isResponseFileName (name)) << name;
    EXPECT_EQ (fileNameOf ("/a/b/Hall.wav"), "Hall.wav");
    EXPECT_EQ (folderOf ("/a/b/Hall.wav"), "/a/b/");
    EXPECT_EQ (folderOf ("Hall.wav"), "");
    // Latin-1 as it is, other letters as program names take them (é kept,
    // € spelled out, Ł and ź without their accents, alpha left out).
    EXPECT_EQ (lcdTextOf ("Hall\xc3\xa9 \xe2\x82\xac \xce\xb1.wav").toStdString(), "Hall\xe9 EUR .wav");
    EXPECT_EQ (lcdTextOf ("\xc5\x81\xc3\xb3\x64\xc5\xba.wav").toStdString(),
        "L\xf3"
        "dz.wav");
    EXPECT_EQ (lcdTextOf ("raw\xe9.wav").toStdString(), "raw\xe9.wav"); // no UTF-8: its bytes
}

} // namespace response_panel_test
