// Where the CLAP plug-in finds its factory library: beside the module (as
// `cmake --install` puts it, as the VST module's), else in the shared data
// of the prefix a package installs it under; nowhere else.
#include "clap/FactoryLocation.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace factory_location_test
{

namespace fs = std::filesystem;

TEST (FactoryLocation, theLibraryBesideTheModuleComesFirstThenThePrefixesSharedData)
{
    const testing_support::TempFolder temp;
    fs::create_directories (temp.file ("usr/lib/clap"));
    fs::create_directories (temp.file ("usr/share/zorvan"));
    const std::string module = temp.file ("usr/lib/clap/zorvan.clap");
    temp.writeFile ("usr/lib/clap/zorvan.clap", "a module"); // its place is found from the file itself
    EXPECT_EQ (zorvan_clap::factoryFolderFor (module), ""); // no master setup anywhere
    temp.writeFile ("usr/share/zorvan/ZORVAN2.XML", "<MASTER/>");
    EXPECT_EQ (zorvan_clap::factoryFolderFor (module), temp.file ("usr/share/zorvan/"));
    temp.writeFile ("usr/lib/clap/ZORVAN2.XML", "<MASTER/>");
    EXPECT_EQ (zorvan_clap::factoryFolderFor (module), temp.file ("usr/lib/clap/"));
    EXPECT_EQ (zorvan_clap::factoryFolderFor (""), "");
    // A folder named as the setup is no setup.
    fs::create_directories (temp.file ("home/.clap/ZORVAN2.XML"));
    EXPECT_EQ (zorvan_clap::factoryFolderFor (temp.file ("home/.clap/zorvan.clap")), "");
}

} // namespace factory_location_test
