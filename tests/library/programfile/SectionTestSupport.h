// Helpers of the module-section tests: an engine built in code at a chosen
// rate, program documents parsed from text, every pass and every writer in
// the order the reader and the save run them, and the debug log captured.
#pragma once

#include "foundation/DebugLog.h"
#include "foundation/XmlDocument.h"
#include "library/programfile/DynamicsSections.h"
#include "library/programfile/EnvelopeFollowerSections.h"
#include "library/programfile/EnvelopeGeneratorSections.h"
#include "library/programfile/ModulationSections.h"
#include "library/programfile/ParameterSections.h"
#include "tests/library/programfile/ModuleComparison.h"
#include "tests/program/engine/EngineTestSupport.h"
#include "tests/support/TempFolder.h"

#include <memory>
#include <string>

namespace section_testing
{

inline std::string str (const Text& text)
{
    return text.toStdString();
}

// The module passes in the reader's order.
inline void readModuleSections (ProgramEngine& engine, const XmlNode& program)
{
    readLfoSections (engine, program);
    readRawFunSections (engine, program);
    readFunSections (engine, program);
    readEvfSections (engine, program);
    readDnmSections (engine, program);
    readEnvSections (engine, program);
    readPrmSections (engine, program);
}

// The module writers in the save's order.
inline void writeModuleSections (const ProgramEngine& engine, XmlDocument& document)
{
    writeLfoSections (engine, document);
    writeFunSections (engine, document);
    writeEvfSections (engine, document);
    writeEnvSections (engine, document);
    writeDnmSections (engine, document);
    writePrmSections (engine, document);
}

// One engine and the document its program was read from.
struct LoadedProgram
{
    EngineFixtureParts parts;
    std::unique_ptr<ProgramEngine> engine;
    XmlDocument document;

    explicit LoadedProgram (int32_t rateHz = 44100, bool freeze = false)
        : engine (parts.makeEngine (EngineFixtureParts::defaultSetup (freeze)))
    {
        engine->numbers.rateHz = rateHz;
        engine->clear();
    }

    // Parses the text (a whole document) and runs every pass on its PROGRAM.
    void readDocument (const std::string& text)
    {
        document.parseText (Text (text.c_str()));
        readModuleSections (*engine, program());
    }
    // The children of one PROGRAM element.
    void read (const std::string& children) { readDocument ("<PROGRAM>" + children + "</PROGRAM>"); }

    const XmlNode& program() const { return *document.root()->findChild ("PROGRAM"); }

    // Runs every writer on the document and gives its compact text.
    std::string save()
    {
        writeModuleSections (*engine, document);
        return str (document.toText());
    }
};

// Reads children, saves, and reads the saved text into a second engine.
struct RoundTrip
{
    LoadedProgram first;
    LoadedProgram second;
    std::string saved;

    explicit RoundTrip (const std::string& children, int32_t rateHz = 44100) : first (rateHz), second (rateHz)
    {
        first.read (children);
        saved = first.save();
        second.readDocument (saved);
    }
    // The first module setting the save changed, besides the kept differences.
    std::string difference() const { return module_comparison::firstRoundTripDifference (*first.engine, *second.engine); }
    // The text of a child of a saved section ("EVF1", "MINATTACK"), trimmed.
    std::string savedValue (const char* section, const char* tag) const
    {
        const XmlNode* found = second.program().findChild (section);
        return found != nullptr ? str (found->getString (tag)) : std::string ("(no section)");
    }
};

// The debug log at the given level, written into a fresh folder.
class LogCapture
{
public:
    explicit LogCapture (int16_t level)
    {
        setLogFolder (Text (folder.withSlash().c_str()));
        initLog (level);
    }
    ~LogCapture()
    {
        initLog (0);
        setLogFolder (Text (""));
    }
    LogCapture (const LogCapture&) = delete;
    LogCapture& operator= (const LogCapture&) = delete;

    // A line written by logLine (text, depth, level) is ">", one '-' per depth, the text and "<".
    bool holds (int32_t depth, const std::string& text) const
    {
        std::string line (1, '>');
        line.append (static_cast<size_t> (depth), '-');
        line.append (text);
        line.push_back ('<');
        return folder.readFile (logFileName).find (line) != std::string::npos;
    }
    std::string text() const { return folder.readFile (logFileName); }

private:
    testing_support::TempFolder folder;
};

} // namespace section_testing
