// Writes the test skin's pictures as PNG files into a folder (beside the
// ROM.XML the build copies there).
// Usage: test_skin_art_generator <folder>
#include "platform/gui/PngCodec.h"
#include "tools/panel-art/TestSkinArt.h"

#include <cstdio>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const auto& [name, picture] : panel_art::drawTestSkinPictures())
    {
        std::string error;
        if (! gui::writePngFile (std::string (argv[1]) + "/" + name, picture, &error))
        {
            std::fprintf (stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
