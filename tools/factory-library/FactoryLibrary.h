// FactoryLibrary: the files a freshly installed module finds beside itself
// and runs from with nothing else on the machine: the master setup file
// "ZORVAN2.XML" (its folder is the setup and data folder), and under
// "Zorvan/" the setup list the boot reads into bank 0, the programs and
// their impulse responses.
//
// The committed copy lives in assets/factory/; make-factory-library writes
// it again and a test compares the two byte for byte, so nobody edits those
// files by hand. The XML files come out of the system's own XML writer, as
// the system would save them.
//
// Also FactoryFile, FactoryProgram and the names in factory_names.
#pragma once

#include "tools/factory-library/FactoryVectors.h"

#include <span>
#include <string>
#include <vector>

namespace factory_names
{
inline constexpr const char* setupFile = "ZORVAN2.XML";
inline constexpr const char* programFolder = "Zorvan/Programs/"; // PROGRAMSUBPATH
inline constexpr const char* vectorFolder = "Zorvan/Vectors/"; // VECTORSUBPATH
inline constexpr const char* setupFolder = "Zorvan/Setups/"; // SETUPSUBPATH
inline constexpr const char* setupList = "Factory.xml"; // SETUPROMNAME
inline constexpr const char* skinPackage = "ZORVAN.Z2S"; // SKINNAME: the factory skin, drawn by tools/panel-art
} // namespace factory_names

// One program of the library and the vector its one kernel slot holds.
struct FactoryProgram
{
    const char* name; // NAME, the memory location's name
    const char* fileName; // in the program folder
    const char* vectorFile; // in the vector folder
    const char* description;
    VectorRecipe vector;
};

// In setup-list order: location 0 first (the one the boot loads).
std::span<const FactoryProgram> factoryPrograms ();

// One file: its path below the library folder, '/' separated, and its bytes.
struct FactoryFile
{
    std::string path;
    std::string bytes;
};

std::string factoryMasterSetup ();
std::string factorySetupList ();
std::string factoryProgramFile (const FactoryProgram& program);

// Every file of the library, the setup file first.
std::vector<FactoryFile> factoryLibraryFiles ();

// Writes every file under folder (a trailing separator is optional),
// making the sub-folders; each file through a temporary file renamed over
// it. Throws Text naming the first file that could not be written.
void writeFactoryLibrary (const std::string& folder);
