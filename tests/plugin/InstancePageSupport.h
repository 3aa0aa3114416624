// Helpers of the instance suites that drive the display as a user does: a
// copy of the factory folder with master keys of the test's own, the LCD's
// text as the editor reads it, clicks through the message port and the
// jobs a page posts, run by the display's batch path.
#pragma once

#include "display/DisplayServer.h"
#include "display/lcd/ScreenDump.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace plugin_testing
{

// The factory folder with keys added to its master section; GUIRATE 1000
// (a display update every third millisecond) unless the keys give it, so
// that the jobs' pages follow fast.
class KeyedFactoryFolder
{
public:
    explicit KeyedFactoryFolder (const std::string& keys = std::string ())
    {
        const std::string setup = folder.path () + "/ZORVAN2.XML";
        std::ifstream in (setup, std::ios::binary);
        std::ostringstream whole;
        whole << in.rdbuf ();
        std::string text = whole.str ();
        const std::string added = (keys.find ("<GUIRATE>") == std::string::npos ? key ("GUIRATE", "1000") : "") + keys;
        text.insert (text.rfind ("</MASTER>"), added + "\n");
        std::ofstream (setup, std::ios::binary | std::ios::trunc) << text;
    }

    InstanceOptions options () const { return folder.options (); }
    std::string path () const { return folder.path (); }

private:
    FactoryFolder folder;
};

inline std::string lcdText (PluginEffect& port)
{
    EventLock::Scoped noTicks (port.controlThread ()->lock ());
    const LcdScreen& layout = port.displayServer ()->screen ();
    GlyphGrid grid;
    buildGlyphGrid (layout, grid);
    const int32_t expected = grid.total * static_cast<int32_t> (sizeof (double));
    int32_t size = -1;
    if (port.getPropertyLocked (lcdCellsMessage, 0, 0, grid.values.data (), expected, size) != 0 || size != expected)
        return std::string ();
    return decodeGlyphGrid (layout, grid);
}

inline bool lcdShows (PluginEffect& port, const std::string& text) { return lcdText (port).find (text) != std::string::npos; }

inline void clickLcd (PluginEffect& port, int32_t column, int32_t row)
{
    InputEvent event;
    event.kind = InputEvent::lcdClick;
    event.a = column;
    event.b = row;
    ASSERT_EQ (port.setPropertyLocked (inputEventMessage, 0, 0, &event, sizeof event), 0);
}

inline bool jobLogHolds (DisplayServer& display, const std::string& prefix)
{
    ConsoleLines& log = display.batchLog ();
    for (int16_t i = 0; i < log.lineCount (); ++i)
        if (log.line (i).toStdString ().rfind (prefix, 0) == 0)
            return true;
    return false;
}

// A click on a page's button that posts a job; returns once the job has
// ended (lastMessage is in the job log) and the page that posted it is back.
inline void runPageJob (
    PluginEffect& port, int32_t column, int32_t row, const std::string& lastMessage, const std::string& pageTitle)
{
    DisplayServer& display = *port.displayServer ();
    display.batchLog ().clear ();
    clickLcd (port, column, row);
    ASSERT_TRUE (eventually ([&] { return jobLogHolds (display, lastMessage) && !display.isLoadUnderWay (); }))
        << "the job did not end: " << lastMessage;
    ASSERT_TRUE (eventually ([&] { return lcdShows (port, pageTitle); })) << lcdText (port);
}

} // namespace plugin_testing
