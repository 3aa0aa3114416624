// The menu's pages in their modes. A mode not listed here keeps its title page.
#include "display/DisplayModes.h"
#include "display/pages/AboutPage.h"
#include "display/pages/CompactPages.h"
#include "display/pages/DiskPage.h"
#include "display/pages/DynamicsPage.h"
#include "display/pages/EnvelopePage.h"
#include "display/pages/EvfPage.h"
#include "display/pages/FunPage.h"
#include "display/pages/GlobalPage.h"
#include "display/pages/KernelPage.h"
#include "display/pages/LfoPage.h"
#include "display/pages/ListPage.h"
#include "display/pages/MasterPage.h"
#include "display/pages/MemoryPage.h"
#include "display/pages/MidiPage.h"
#include "display/pages/PageTable.h"
#include "display/pages/PrmPages.h"
#include "display/pages/ProgramPage.h"

// Builds a new object for each mode listed and hands it to the table as a counted reference. The
// table keeps the page between visits, so what a page stores in its members outlasts a page
// change, as viewLayout does in ProgramPage. Calling this again builds new pages with their
// members at the defaults.
void installStandardPages (PageTable& table)
{
    table.install (DisplayMode::program, CountedRef<DisplayPage> (new ProgramPage()));
    table.install (DisplayMode::list, CountedRef<DisplayPage> (new ListPage()));
    table.install (DisplayMode::master, CountedRef<DisplayPage> (new MasterPage()));
    table.install (DisplayMode::kernel, CountedRef<DisplayPage> (new KernelPage()));
    table.install (DisplayMode::memory, CountedRef<DisplayPage> (new MemoryPage()));
    table.install (DisplayMode::lfos, CountedRef<DisplayPage> (new LfoPage()));
    table.install (DisplayMode::global, CountedRef<DisplayPage> (new GlobalPage()));
    table.install (DisplayMode::funs, CountedRef<DisplayPage> (new FunPage()));
    table.install (DisplayMode::evfs, CountedRef<DisplayPage> (new EvfPage()));
    table.install (DisplayMode::envs, CountedRef<DisplayPage> (new EnvelopePage()));
    table.install (DisplayMode::dyns, CountedRef<DisplayPage> (new DynamicsPage()));
    // The two PRM pages are given one state object, so what one leaves in it the other finds
    // there. A makeCounted call for each page would split that state in two. It has to exist
    // before either page is built.
    const auto prmState = makeCounted<PrmPageState>();
    table.install (DisplayMode::prms, CountedRef<DisplayPage> (new PrmListPage (prmState)));
    table.install (DisplayMode::parameter, CountedRef<DisplayPage> (new ParameterPage (prmState)));
    table.install (DisplayMode::midi, CountedRef<DisplayPage> (new MidiPage()));
    table.install (DisplayMode::disk, CountedRef<DisplayPage> (new DiskPage()));
    table.install (DisplayMode::about, CountedRef<DisplayPage> (new AboutPage()));
    table.install (DisplayMode::test, CountedRef<DisplayPage> (new StressTestPage()));
    // The compact pages have modes of their own beside the full-size pages and do not replace
    // them. ProgramPage and CompactProgramPage are therefore separate objects: they share the
    // static drawing code, not members such as the layout flag or the list rows.
    table.install (DisplayMode::compactList, CountedRef<DisplayPage> (new CompactListPage()));
    table.install (DisplayMode::compactProgram, CountedRef<DisplayPage> (new CompactProgramPage()));
    table.install (DisplayMode::compactMaster, CountedRef<DisplayPage> (new CompactMasterPage()));
}
