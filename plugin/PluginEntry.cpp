// The module's entry points: "VSTPluginMain" and the legacy name "main",
// the only symbols zorvan.so exports besides the host-shell interface
// (zorvan.map). What every module of ours sets up at load is ModuleSetup.cpp.
#include "plugin/PluginEffect.h"

extern "C" vst::Effect* zorvanLegacyEntry (vst::HostCallback host) __asm__("main");

extern "C" __attribute__ ((visibility ("default"))) vst::Effect* VSTPluginMain (vst::HostCallback host)
{
    return PluginEffect::create (host, InstanceOptions ());
}

// C++ reserves the name main: the asm label gives the symbol its name.
extern "C" __attribute__ ((visibility ("default"))) vst::Effect* zorvanLegacyEntry (vst::HostCallback host)
{
    return PluginEffect::create (host, InstanceOptions ());
}
