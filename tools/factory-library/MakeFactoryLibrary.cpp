// Writes the factory library (the setup file, the setup list, the programs
// and their impulse responses) into a folder; run with assets/factory to
// refresh the committed copy after a change to the recipes.
// Usage: make-factory-library <folder>
#include "foundation/Text.h"
#include "tools/factory-library/FactoryLibrary.h"

#include <cstdio>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: make-factory-library <folder>\n");
        return 1;
    }
    const std::string folder = argv[1];
    try
    {
        writeFactoryLibrary (folder);
    }
    catch (const Text& error)
    {
        std::fprintf (stderr, "make-factory-library: %s\n", error.toStdString ().c_str ());
        return 2;
    }
    for (const FactoryFile& file : factoryLibraryFiles ())
        std::printf ("%8zu  %s\n", file.bytes.size (), file.path.c_str ());
    return 0;
}
