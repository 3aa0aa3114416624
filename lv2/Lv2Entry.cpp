// The LV2 module's entry: lv2_descriptor, the only symbol it exports
// (zorvan-lv2.map), with the state and worker interfaces and the bundle
// UI's access (PanelAccess) as extension data; LV2_SYMBOL_EXPORT gives it C
// linkage.
#include "lv2/Lv2Instance.h"
#include "lv2/PanelAccess.h"
#include "lv2/PortLayout.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{

using zorvan_lv2::Lv2Instance;

// The handle is the pointer instantiate gave the host, so this cast must name the same type that
// create returns.
Lv2Instance* instanceOf (LV2_Handle handle) { return static_cast<Lv2Instance*> (handle); }

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    try
    {
        // release passes ownership to the host, which gives it back through cleanup. When create
        // refuses, for example a sample rate out of range, the null pointer goes on to the host as
        // the sign of failure.
        return Lv2Instance::create (sampleRate, bundlePath, features).release ();
    }
    catch (...)
    {
        return nullptr; // nothing escapes into the host
    }
}

void connectPort (LV2_Handle handle, uint32_t port, void* data) { instanceOf (handle)->connectPort (port, data); }

void activate (LV2_Handle handle) { instanceOf (handle)->activate (); }

void run (LV2_Handle handle, uint32_t frames) { instanceOf (handle)->run (frames); }

void deactivate (LV2_Handle handle) { instanceOf (handle)->deactivate (); }

void cleanup (LV2_Handle handle) { delete instanceOf (handle); }

LV2_State_Status save (
    LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t, const LV2_Feature* const* features)
{
    // Building the state's strings can throw, and an exception must not unwind through the host's
    // C code; it becomes a status instead.
    try
    {
        return instanceOf (handle)->save (store, state, features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore (
    LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t, const LV2_Feature* const* features)
{
    try
    {
        return instanceOf (handle)->restore (retrieve, state, features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

// The bundle's UI (lv2/PanelAccess.h): called on the host's UI thread.
vst::Effect* panelEffect (LV2_Handle handle) { return &instanceOf (handle)->effect (); }

uint64_t panelEditorWindow (LV2_Handle handle) { return instanceOf (handle)->hostedEffect ().editorWindow (); }

uint32_t panelAutomationSerial (LV2_Handle handle, uint32_t parameter)
{
    // Held to INT32_MAX before the cast, because a larger index would turn negative: 4294967295
    // becomes 2147483647.
    return instanceOf (handle)->hostedEffect ().automationSerial (
        static_cast<int32_t> (std::min<uint32_t> (parameter, INT32_MAX)));
}

float panelAutomatedValue (LV2_Handle handle, uint32_t parameter)
{
    return instanceOf (handle)->hostedEffect ().automatedValue (static_cast<int32_t> (std::min<uint32_t> (parameter, INT32_MAX)));
}

void panelNoteWrite (LV2_Handle handle, uint32_t parameter, float value) { instanceOf (handle)->noteUiWrite (parameter, value); }

// The respond function goes unused: the result is left in the instance under its mutex, and the
// next run picks it up.
LV2_Worker_Status work (
    LV2_Handle handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t size, const void* data)
{
    try
    {
        return instanceOf (handle)->work (size, data);
    }
    catch (...)
    {
        return LV2_WORKER_ERR_UNKNOWN;
    }
}

LV2_Worker_Status workResponse (LV2_Handle handle, uint32_t size, const void* data)
{
    return instanceOf (handle)->workResponse (size, data);
}

const void* extensionData (const char* uri)
{
    // Static, because the host keeps the returned pointers after this call has ended.
    static const LV2_State_Interface state = { save, restore };
    // The null is end_run, which the worker interface leaves optional.
    static const LV2_Worker_Interface worker = { work, workResponse, nullptr };
    static const zorvan_lv2::PanelAccess panel = {
        zorvan_lv2::panelAccessVersion,
        panelEffect,
        panelEditorWindow,
        panelAutomationSerial,
        panelAutomatedValue,
        panelNoteWrite,
    };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    if (std::strcmp (uri, LV2_WORKER__interface) == 0)
        return &worker;
    if (std::strcmp (uri, zorvan_lv2::panelAccessUri) == 0)
        return &panel;
    // Null tells the host that the extension is not supported.
    return nullptr;
}

// The fields are positional and must follow the order of LV2_Descriptor. It has static storage, as
// the host goes on using it after lv2_descriptor returns.
const LV2_Descriptor descriptor = {
    zorvan_lv2::pluginUri,
    instantiate,
    connectPort,
    activate,
    run,
    deactivate,
    cleanup,
    extensionData,
};

} // namespace

// Hosts count the index up from 0 until they get null, so a second plug-in would need index 1
// answered here.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index) { return index == 0 ? &descriptor : nullptr; }
