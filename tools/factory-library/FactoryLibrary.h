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

// One impulse response of the vector folder and how it is made.
struct FactoryVector
{
    const char* fileName; // in the vector folder
    VectorRecipe recipe;
};

// One ELEMENT of a kernel slot's VECTOR: a vector file at its place on the
// slot's axis, which runs from -1 to 1.
struct SlotElement
{
    const char* vectorFile;
    double weight;
};

// A kernel slot: its vector files, the source that moves the position on
// its axis (none for a slot of one file), and the source of its gain.
struct FactorySlot
{
    std::vector<SlotElement> elements;
    const char* positionSource; // CONTROL's SOURCE; nullptr: none
    const char* gainSource; // CONTROL's GAINSOURCE
};

// A fader a program uses: its mix control, the value the program gives it,
// and the program parameter that names it. Linked to the mix control by its
// number, the parameter's label, value and unit stand under the LCD at the
// fader's place; the value shown is minValue + (maxValue - minValue) x
// (formula (MIXn) + 1) / 2. A mix control without a value in the program
// is not enabled: its fader falls back to 0 when let go.
struct FaderParameter
{
    int32_t fader; // the mix control 1..8 (MIXn, host parameter n - 1); the parameter's PRELABEL
    double programValue; // MIXn, -1..1
    const char* label; // LABEL
    const char* unit; // UNIT
    const char* formula; // FUN, of the mix control's source alone
    double minValue; // MINVALUE, MAXVALUE: what the formula's -1 and 1 show
    double maxValue;
    double barMinValue; // BARMINVALUE, BARMAXVALUE: the program page's bar
    double barMaxValue;
};

// One program of the library.
struct FactoryProgram
{
    const char* name; // NAME, the memory location's name
    const char* fileName; // in the program folder
    const char* description; // whole on the program page's line of 32 characters
    std::vector<FaderParameter> faders; // PRM1, PRM2, ...: every mix control the program uses, fader 1 first
    std::string modulation; // compact XML of its module sections after GAINOUT; may be empty
    std::vector<FactorySlot> slots; // H1, H2, ...
};

// In setup-list order: location 0 first (the one the boot loads).
std::span<const FactoryProgram> factoryPrograms ();

// Every vector file, in the order the programs first name them.
std::span<const FactoryVector> factoryVectors ();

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
