#include "lv2/ResponseChoice.h"

namespace zorvan_lv2
{

ChosenResponse chooseResponse (const std::string& path, const std::string& dataFolder, HostedEffect& effect)
{
    PluginEffect* plugin = effect.plugin ();
    if (plugin == nullptr)
    {
        ChosenResponse chosen;
        chosen.message = "the plug-in is not running";
        return chosen;
    }
    return ::chooseResponse (path, dataFolder, *plugin);
}

SessionResponse responseOfSession (const std::string& path, const std::string& savedCopyName, const std::string& chunk,
    const std::string& dataFolder, HostedEffect& effect)
{
    PluginEffect* plugin = effect.plugin ();
    if (plugin == nullptr)
    {
        SessionResponse session;
        session.chunk = chunk;
        session.message = "the plug-in is not running";
        return session;
    }
    return ::responseOfSession (path, savedCopyName, chunk, dataFolder, *plugin);
}

} // namespace zorvan_lv2
