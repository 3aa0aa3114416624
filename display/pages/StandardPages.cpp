// The menu's pages in their modes. A mode not listed here keeps its title page.
#include "display/DisplayModes.h"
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
#include "display/pages/PageTable.h"
#include "display/pages/PrmPages.h"
#include "display/pages/ProgramPage.h"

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
    const auto prmState = makeCounted<PrmPageState>();
    table.install (DisplayMode::prms, CountedRef<DisplayPage> (new PrmListPage (prmState)));
    table.install (DisplayMode::parameter, CountedRef<DisplayPage> (new ParameterPage (prmState)));
}
