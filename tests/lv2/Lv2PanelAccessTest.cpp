// What the bundle's module offers its UI (PanelAccess, the module's extension
// data), through our lilv host as the UI's host hands it over: the effect
// with its editor, its automation reports, and the control ports' values
// the UI wrote, which the shell takes back as echoes of the effect's own
// moves, never setting the effect back while a fader is dragged, while the
// host's own moves still reach it.
#include "lv2/PanelAccess.h"
#include "tests/lv2/Lv2TestSupport.h"

#include <chrono>
#include <thread>

namespace lv2_panel_access_test
{

using namespace lv2_testing;

constexpr int32_t rate = 48000;
constexpr int32_t block = 256;

struct PanelView
{
    const zorvan_lv2::PanelAccess* access = nullptr;
    LV2_Handle handle = nullptr;
    vst::Effect* effect = nullptr;
};

PanelView panelOf (LilvTestInstance& instance)
{
    PanelView view;
    view.access = static_cast<const zorvan_lv2::PanelAccess*> (
        lilv_instance_get_extension_data (instance.lilvInstance (), zorvan_lv2::panelAccessUri));
    view.handle = lilv_instance_get_handle (instance.lilvInstance ());
    if (view.access != nullptr)
        view.effect = view.access->effect (view.handle);
    return view;
}

void runBlock (LilvTestInstance& instance)
{
    const Channels silence { std::vector<float> (block), std::vector<float> (block) };
    Channels ignored (2);
    instance.run (silence, 0, block, ignored);
}

float effectValue (const PanelView& panel, int32_t parameter) { return panel.effect->getParameter (panel.effect, parameter); }

// Waits until the effect reports value for parameter as automation (its
// control thread does so within a few ticks); a hang after 20 s.
bool reported (const PanelView& panel, uint32_t parameter, float value)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (panel.access->automatedValue (panel.handle, parameter) == value)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

TEST (Lv2PanelAccess, theModuleHandsItsUiTheEffectWithItsEditorAndItsAutomationReports)
{
    DataHome home;
    LilvTestHost lv2 (bundleFolder ());
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (rate, block);
    ASSERT_NE (instance, nullptr);
    instance->activate ();
    const PanelView panel = panelOf (*instance);
    ASSERT_NE (panel.access, nullptr);
    EXPECT_EQ (panel.access->version, zorvan_lv2::panelAccessVersion);
    ASSERT_NE (panel.effect, nullptr);
    EXPECT_NE (panel.effect->flags & vst::EffectFlags::hasEditor, 0);
    EXPECT_EQ (panel.access->editorWindow (panel.handle), 0u) << "no editor is open";

    // A move of the effect's own (as the panel's Level fader moves it, the
    // factory program's first control): reported with a count that moves;
    // an index past the parameters reports nothing.
    const uint32_t before = panel.access->automationSerial (panel.handle, 0);
    panel.effect->setParameter (panel.effect, 0, 0.625f);
    runBlock (*instance);
    EXPECT_TRUE (reported (panel, 0, 0.625f));
    EXPECT_GT (panel.access->automationSerial (panel.handle, 0), before);
    EXPECT_TRUE (std::isnan (panel.access->automatedValue (panel.handle, 1000)));
    EXPECT_EQ (panel.access->automationSerial (panel.handle, 1000), 0u);
}

TEST (Lv2PanelAccess, echoesOfTheUisWritesNeverSetTheEffectBackWhileTheHostsOwnMovesDo)
{
    DataHome home;
    LilvTestHost lv2 (bundleFolder ());
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (rate, block);
    ASSERT_NE (instance, nullptr);
    instance->activate ();
    runBlock (*instance);
    const PanelView panel = panelOf (*instance);
    ASSERT_NE (panel.access, nullptr);
    const int32_t level = 0; // param_0

    // A drag: the effect moves to 0.9, the UI writes 0.9 to the host, the
    // drag goes on to 0.8 and 0.7 (each written too) before the host hands
    // the port's values to run() one by one: the effect stays at 0.7.
    for (const float value : { 0.9f, 0.8f, 0.7f })
    {
        panel.effect->setParameter (panel.effect, level, value); // the panel's move
        panel.access->noteWrite (panel.handle, level, value);
    }
    for (const float portValue : { 0.9f, 0.8f })
    {
        instance->setControl ("param_0", portValue);
        runBlock (*instance);
        EXPECT_EQ (effectValue (panel, level), 0.7f) << "the echo of " << portValue << " set the effect back";
    }
    // A host that passes on only the last value skips the ones before.
    panel.effect->setParameter (panel.effect, level, 0.6f);
    panel.access->noteWrite (panel.handle, level, 0.65f);
    panel.access->noteWrite (panel.handle, level, 0.6f);
    instance->setControl ("param_0", 0.6f);
    runBlock (*instance);
    instance->setControl ("param_0", 0.65f); // no echo any more: the host's own move
    runBlock (*instance);
    EXPECT_EQ (effectValue (panel, level), 0.65f);

    // The host's own moves (its automation, a preset) reach the effect, also
    // to a value the UI wrote long before and the host never passed on.
    panel.access->noteWrite (panel.handle, level, 0.3f); // written, never passed on
    for (const float hostValue : { 0.25f, 0.3f, 0.65f })
    {
        instance->setControl ("param_0", hostValue);
        runBlock (*instance);
        EXPECT_EQ (effectValue (panel, level), hostValue);
    }

    // Other parameters keep their own notes.
    panel.access->noteWrite (panel.handle, 9, 0.4f);
    instance->setControl ("param_8", 0.4f);
    runBlock (*instance);
    EXPECT_EQ (effectValue (panel, 8), 0.4f);
}

} // namespace lv2_panel_access_test
