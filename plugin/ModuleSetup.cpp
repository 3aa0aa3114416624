// What a module built from the plug-in library sets up when it loads and
// undoes when it unloads, compiled into each module (the VST module and the
// LV2 bundle's): FFTW's planner made thread-safe and kept, the built-in
// panel pictures registered, the process planner released.
#include "platform/dsp/FftPlanner.h"
#include "platform/os/OsFiles.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <fftw3.h>

namespace
{

// Other modules of the host's process may plan with the same FFTW library
// at the same time as our engines.
//
// FFTW stays in the process once the module has loaded it: its planner,
// solvers and wisdom are FFTW's own and are never freed, so a host that
// does not use FFTW itself lost about 170 kB each time it unloaded the
// module; kept, the next load plans with them again. Its threads library
// stays too: the planner's lock hooks point into it.
struct FftwPlannerSafety
{
    FftwPlannerSafety ()
    {
        fftw_make_planner_thread_safe ();
        os::keepLibraryLoaded (reinterpret_cast<const void*> (&fftw_execute));
        os::keepLibraryLoaded (reinterpret_cast<const void*> (&fftw_make_planner_thread_safe));
    }
};
const FftwPlannerSafety plannerSafety;

// The module's built-in panel pictures (the background a skin without its
// own uses, the LCD's glyphs) are the GUI kit's resources.
struct BuiltinPictures
{
    BuiltinPictures () { panel_art::registerBuiltinPictures (); }
};
const BuiltinPictures builtinPictures;

// A host that unloads the module after its last instance and loads it again
// would otherwise find one process planner more in its heap per load: the
// planner goes with the module (this runs after the planner's exit hook).
// It stays while a plan is in use (a host that exits without closing its
// instances, a static object destroyed later).
struct ProcessPlannerRelease
{
    ~ProcessPlannerRelease () { dsp::FftPlanner::freeProcessPlannerIfUnused (); }
};
const ProcessPlannerRelease plannerRelease;

} // namespace
