// The bundle's UI module (zorvan-ui.so): lv2ui_descriptor, the only symbol
// it exports (zorvan-lv2-ui.map), with the idle interface as extension
// data. LV2_SYMBOL_EXPORT gives it C linkage.
#include "lv2/PortLayout.h"
#include "lv2/ui/Lv2Panel.h"

#include <lv2/ui/ui.h>

#include <cstdio>
#include <cstring>

namespace
{

using zorvan_lv2::Lv2Panel;

Lv2Panel* panelOf (LV2UI_Handle handle) { return static_cast<Lv2Panel*> (handle); }

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
    LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    if (pluginUri == nullptr || std::strcmp (pluginUri, zorvan_lv2::pluginUri) != 0 || write == nullptr)
        return nullptr;
    try
    {
        std::string problem;
        std::unique_ptr<Lv2Panel> panel = Lv2Panel::create (write, controller, features, widget, problem);
        if (panel == nullptr)
            std::fprintf (stderr, "zorvan: no panel: %s\n", problem.c_str ()); // the host shows its own controls
        return panel.release ();
    }
    catch (...)
    {
        return nullptr; // nothing escapes into the host
    }
}

void cleanup (LV2UI_Handle handle) { delete panelOf (handle); }

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t bufferBytes, uint32_t format, const void* buffer)
{
    panelOf (handle)->portEvent (port, bufferBytes, format, buffer);
}

int idle (LV2UI_Handle handle) { return panelOf (handle)->idle (); }

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface = { idle };
    if (uri != nullptr && std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;
    return nullptr;
}

const LV2UI_Descriptor descriptor = {
    zorvan_lv2::uiUri,
    instantiate,
    cleanup,
    portEvent,
    extensionData,
};

} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index) { return index == 0 ? &descriptor : nullptr; }
