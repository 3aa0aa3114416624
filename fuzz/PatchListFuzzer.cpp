// Reads any bytes as a patch list: the first line is a key, the rest the
// list's text. Loading, finding and applying must never crash, whatever is
// missing (PATCHLIST, KEY, CONTENT) or stray (closing tags).
#include "foundation/PatchList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    const size_t lineEnd = input.find ('\n');
    const Text key (input.substr (0, lineEnd == std::string_view::npos ? 0 : lineEnd));
    const Text text (lineEnd == std::string_view::npos ? input : input.substr (lineEnd + 1));

    CountedRef<PatchList> list = PatchList::create();
    try
    {
        list->load (text);
    }
    catch (const Text&)
    {
    }
    for (const Text& name : {key, Text ("SKIN"), Text ("0"), Text ("")})
    {
        (void) list->find (name);
        XmlDocument setup;
        setup.parseText ("<MASTER><RATE>44100</RATE><PANEL><WIDTH>931</WIDTH></PANEL></MASTER>");
        list->applyToTree (setup, name);
        XmlDocument missing;
        list->applyToTree (missing, name);
        Text program ("<PROGRAM><NAME> Hall </NAME><H1><ELEMENT>a.wav</ELEMENT></H1></PROGRAM>");
        list->applyToText (program, name);
    }
    try
    {
        CountedRef<PatchList> rebuilt = PatchList::createFromText (list->text());
    }
    catch (const Text&)
    {
    }
    return 0;
}
