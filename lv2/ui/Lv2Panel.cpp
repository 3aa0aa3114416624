/*
 * Opens the effect's editor in the host's window and carries control moves between the two.
 * Opening checks what the host gave in order of need: the parent window, the instance with its
 * data access, the table's version, the editor and its size; the first one missing ends it with a
 * reason. From then on the host drives everything: its port events go through portSync to the
 * effect, and its idle calls run the editor and then send the effect's moves out. The instance,
 * the table and the effect are borrowed, so they must outlive the panel.
 */
#include "lv2/ui/Lv2Panel.h"

#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>

#include <cmath>
#include <cstring>

namespace zorvan_lv2
{

namespace
{

// The host's list ends with a null pointer. A feature may be present with null data, so given
// tells that apart from one that is absent; each call sets it anew.
void* panelFeature (const LV2_Feature* const* features, const char* uri, bool& given)
{
    given = false;
    if (features == nullptr)
        return nullptr;
    for (const LV2_Feature* const* feature = features; *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
        {
            given = true;
            return (*feature)->data;
        }
    return nullptr;
}

// Index and the float argument are unused by the editor's opcodes called here, so they stay zero.
// The effect's own result is returned, and create takes 0 as a refusal.
intptr_t editorCall (vst::Effect& effect, vst::EffectOpcode opcode, intptr_t value = 0, void* ptr = nullptr)
{
    return effect.dispatcher (&effect, vst::code (opcode), 0, value, ptr, 0.0f);
}

} // namespace

std::unique_ptr<Lv2Panel> Lv2Panel::create (LV2UI_Write_Function write, LV2UI_Controller controller,
    const LV2_Feature* const* features, LV2UI_Widget* widget, std::string& problem)
{
    bool given = false;
    void* parent = panelFeature (features, LV2_UI__parent, given);
    if (!given || parent == nullptr)
    {
        problem = "the host gives no parent window (ui:parent)";
        return nullptr;
    }
    auto* instance = static_cast<LV2_Handle> (panelFeature (features, LV2_INSTANCE_ACCESS_URI, given));
    const auto* dataAccess = static_cast<const LV2_Extension_Data_Feature*> (panelFeature (features, LV2_DATA_ACCESS_URI, given));
    if (instance == nullptr || dataAccess == nullptr || dataAccess->data_access == nullptr)
    {
        problem = "the host gives no access to the plug-in's instance (instance-access, data-access)";
        return nullptr;
    }
    const auto* access = static_cast<const PanelAccess*> (dataAccess->data_access (panelAccessUri));
    // The version is compared before any function of the table is called, since a table of another
    // version may be laid out differently.
    if (access == nullptr || access->version != panelAccessVersion)
    {
        problem = "the plug-in instance is not this bundle's, or of another version";
        return nullptr;
    }
    vst::Effect* effect = access->effect (instance);
    if (effect == nullptr || (effect->flags & vst::EffectFlags::hasEditor) == 0)
    {
        problem = "the effect has no editor";
        return nullptr;
    }
    if (access->editorWindow (instance) != 0)
    {
        // One editor per effect: a second UI of the instance would share it
        // and take it down with its own cleanup.
        problem = "the effect's editor is open in another UI of this instance";
        return nullptr;
    }
    vst::EditorRect* rect = nullptr;
    if (editorCall (*effect, vst::EffectOpcode::editorGetRect, 0, &rect) == 0 || rect == nullptr || rect->right <= rect->left
        || rect->bottom <= rect->top)
    {
        problem = "the effect's editor has no size";
        return nullptr;
    }

    // The constructor takes the report counts before the editor opens, so moves made while it
    // opens are still written at the first idle. From here on, each early return destroys the
    // panel.
    std::unique_ptr<Lv2Panel> panel (new Lv2Panel (write, controller, instance, *access, *effect));
    // The size is the difference of the edges, tested above to be positive: left 10 and right 650
    // make a width of 640.
    panel->panelWidth = rect->right - rect->left;
    panel->panelHeight = rect->bottom - rect->top;
    // As a VST host opens the editor: the parent window in ptr, no Display
    // (the editor opens its own connection to the same server).
    if (editorCall (*effect, vst::EffectOpcode::editorOpen, 0, parent) == 0)
    {
        problem = "the effect's editor cannot open in the host's window";
        return nullptr;
    }
    // Set before the window is looked for, so that the destructor closes an editor that opened but
    // shows no window.
    panel->opened = true;
    panel->window = access->editorWindow (instance);
    if (panel->window == 0)
    {
        problem = "the effect's editor shows no window";
        return nullptr; // the destructor closes the editor
    }
    if (auto* resize = static_cast<const LV2UI_Resize*> (panelFeature (features, LV2_UI__resize, given));
        resize != nullptr && resize->ui_resize != nullptr)
        resize->ui_resize (resize->handle, panel->panelWidth, panel->panelHeight);
    // The widget is the window's number itself carried in a pointer type, not the address of
    // anything.
    if (widget != nullptr)
        *widget = reinterpret_cast<LV2UI_Widget> (static_cast<uintptr_t> (panel->window));
    return panel;
}

Lv2Panel::Lv2Panel (
    LV2UI_Write_Function write, LV2UI_Controller controller, LV2_Handle instance, const PanelAccess& access, vst::Effect& effect)
    : write (write)
    , controller (controller)
    , instance (instance)
    , access (access)
    , effect (effect)
    , portSync (reportCounts (access, instance))
{
}

// Static because it runs in the constructor's initialiser list, where portSync is still to be made
// from its result.
std::array<uint32_t, ControlPortSync::parameterCount> Lv2Panel::reportCounts (const PanelAccess& access, LV2_Handle instance)
{
    std::array<uint32_t, ControlPortSync::parameterCount> counts {};
    for (uint32_t i = 0; i < counts.size (); ++i)
        counts[i] = access.automationSerial (instance, i);
    return counts;
}

Lv2Panel::~Lv2Panel ()
{
    // When editorOpen was refused there is nothing to close, and the effect gets no editorClose
    // without its open.
    if (opened)
        editorCall (effect, vst::EffectOpcode::editorClose);
}

void Lv2Panel::portEvent (uint32_t port, uint32_t bufferBytes, uint32_t format, const void* buffer)
{
    // Anything but a plain float for one of the parameter ports is ignored. The test also keeps
    // the subtraction below from wrapping: port firstParameter + 2 becomes parameter 2.
    if (format != 0 || bufferBytes != sizeof (float) || buffer == nullptr || port < ports::firstParameter
        || port >= ports::firstParameter + ports::parameterCount)
        return;
    float value;
    std::memcpy (&value, buffer, sizeof value);
    const uint32_t parameter = port - ports::firstParameter;
    if (portSync.takePortEvent (parameter, value))
        effect.setParameter (&effect, static_cast<int32_t> (parameter), value);
}

int Lv2Panel::idle ()
{
    editorCall (effect, vst::EffectOpcode::editorIdle);
    writeEffectMoves ();
    return 0;
}

void Lv2Panel::writeEffectMoves ()
{
    for (uint32_t i = 0; i < ports::parameterCount; ++i)
    {
        // The count is read before the value: a move that arrives between the two reads changes
        // the count again, so the next idle still looks at it.
        const uint32_t count = access.automationSerial (instance, i);
        const float value = access.automatedValue (instance, i);
        if (!portSync.takeReport (i, count, value))
            continue;
        // Noted in the shell too before the host can hand it to run().
        access.noteWrite (instance, i, value);
        write (controller, ports::firstParameter + i, sizeof value, 0, &value);
    }
}

} // namespace zorvan_lv2
