// Reads any bytes as a skin's ROM.XML (written into a skin folder of its
// own): loading must never crash, read out of range or wrap a count, and
// every slot index the skin hands on must name a slot.
#include "library/skin/SkinModel.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

// The folder lives for the process; its path is kept in plain storage so
// that the exit handler that removes it never sees a destroyed string.
char folderPath[] = "/tmp/zorvan-skin-fuzz-XXXXXX";

void removeSkinFolder()
{
    std::remove ((std::string (folderPath) + "/ROM.XML").c_str());
    rmdir (folderPath);
}

const char* skinFolder()
{
    static const bool made = [] {
        if (mkdtemp (folderPath) == nullptr)
            std::abort();
        std::atexit (removeSkinFolder);
        return true;
    }();
    (void) made;
    return folderPath;
}

void check (bool condition)
{
    if (! condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string file = std::string (skinFolder()) + "/ROM.XML";
    std::FILE* out = std::fopen (file.c_str(), "wb");
    if (out == nullptr)
        return 0;
    std::fwrite (data, 1, size, out);
    std::fclose (out);

    const CountedRef<PatchList> patches = PatchList::createFromText (
        Text ("<PATCHLIST><PATCH><KEY>SKIN</KEY><CONTENT><SKIN><GLOBAL><DISPLAYY>3</DISPLAYY></GLOBAL></SKIN></CONTENT></PATCH></PATCHLIST>"));
    const CountedRef<SkinModel> model =
        SkinModel::load (makeCounted<MemoryPool>(), Text (std::string_view (skinFolder())), CountedRef<FileStore>(), patches, Text (""));
    const SkinSettings& settings = model->settings();
    check (settings.screenCount >= 1 && settings.screenCount <= SkinModel::maxScreens);
    check (settings.fontNames.size() == static_cast<uint32_t> (settings.screenCount));
    check (model->layout().screenFonts.size() == static_cast<uint32_t> (settings.screenCount));
    for (int32_t screen = 0; screen <= settings.screenCount; ++screen)
        for (int32_t which = 0; which < 5; ++which)
            (void) model->screenFontFile (screen, which);
    for (const int16_t index : settings.sliderInputIndex)
        check (index >= 0 && index < SkinSettings::sliderCount);
    for (const int16_t slave : settings.slotMap.mixSlaveAlt)
        check (slave >= -1 && slave < SlotMap::hostParameterCount);
    for (const PadRecord& pad : settings.pads)
        check (pad.xControlSlot >= -1 && pad.xControlSlot < 8 && pad.yControlSlot >= -1 && pad.yControlSlot < 8);
    const CountedRef<HostParameterTable> table = model->hostParameterTableRef();
    for (int32_t i = 0; i < HostParameterTable::parameterCount; ++i)
        check (table->parameter (i).slot >= 0 && table->parameter (i).slot < HostParameterTable::parameterCount);
    return 0;
}
