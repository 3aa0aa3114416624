// FactoryLocation: where the CLAP plug-in finds the factory library its
// user's data folder is made from: beside the module, as the VST module
// finds its own (the master setup ZORVAN2.XML, the skin and the library's
// folder; `cmake --install` puts them there), else, for a module installed
// under <prefix>/lib/clap/ by a package, the shared data in
// <prefix>/share/zorvan/.
// Pure function of the file system: [any] but the audio thread.
#pragma once

#include <string>

namespace zorvan_clap
{

// The factory folder (with its final '/') for the module at modulePath;
// empty when neither place holds a master setup.
std::string factoryFolderFor (const std::string& modulePath);

} // namespace zorvan_clap
