#include "editor/ResponseNames.h"

#include "library/import/CodePageText.h"

#include <optional>

namespace
{

char lowerAscii (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; }

// The length of the UTF-8 sequence starting with lead (0: not a lead byte).
int sequenceLength (unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

} // namespace

const std::vector<std::string>& responseFileExtensions()
{
    // What the import's reader decodes (through libsndfile): WAV and
    // Broadcast WAV, Wave64, RF64, AIFF and AIFC, FLAC, Ogg Vorbis and Opus,
    // CAF, AU, MP3.
    static const std::vector<std::string> extensions { "wav", "wave", "bwf", "w64", "rf64", "aif", "aiff", "aifc", "flac", "ogg",
        "oga", "opus", "caf", "au", "snd", "mp3" };
    return extensions;
}

bool isResponseFileName (std::string_view name)
{
    const size_t dot = name.rfind ('.');
    if (dot == std::string_view::npos || dot == 0 || name.find ('/', dot) != std::string_view::npos)
        return false;
    std::string extension;
    for (const char c : name.substr (dot + 1))
        extension += lowerAscii (c);
    for (const std::string& known : responseFileExtensions())
        if (extension == known)
            return true;
    return false;
}

std::string fileNameOf (std::string_view path)
{
    const size_t slash = path.rfind ('/');
    return std::string (slash == std::string_view::npos ? path : path.substr (slash + 1));
}

std::string folderOf (std::string_view path)
{
    const size_t slash = path.rfind ('/');
    return slash == std::string_view::npos ? std::string() : std::string (path.substr (0, slash + 1));
}

Text lcdTextOf (std::string_view utf8)
{
    // Letters beyond Latin-1 as the library's program names show them.
    if (const std::optional<NearestCodePageText> nearest = nearestCodePageText (utf8))
        return nearest->text;
    return bytewiseLcdText (utf8);
}

Text bytewiseLcdText (std::string_view utf8)
{
    std::string latin1;
    latin1.reserve (utf8.size());
    for (size_t i = 0; i < utf8.size();)
    {
        const auto lead = static_cast<unsigned char> (utf8[i]);
        const int length = sequenceLength (lead);
        bool valid = length > 0 && i + static_cast<size_t> (length) <= utf8.size();
        for (int k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char> (utf8[i + static_cast<size_t> (k)]) & 0xc0) == 0x80;
        if (! valid)
        {
            latin1 += static_cast<char> (lead); // no UTF-8: the byte as it is
            ++i;
            continue;
        }
        if (length == 1)
            latin1 += static_cast<char> (lead);
        else if (length == 2 && lead <= 0xc3)
            latin1 += static_cast<char> (((lead & 0x1f) << 6) | (static_cast<unsigned char> (utf8[i + 1]) & 0x3f));
        else
            latin1 += '?'; // beyond Latin-1
        i += static_cast<size_t> (length);
    }
    return Text (latin1);
}
