/*
 * Puts a note of a response file into a state chunk and takes it out again, and answers two
 * questions about a chunk's programs. Writing and taking out agree on one place, directly after
 * the SETUP tag, so a chunk that went through chunkWithResponse comes back from
 * takeResponseFromChunk without the note. What is read back is checked before it reaches a
 * ChosenFile: the path by its length and form, the copy's name by isPlainName. The chunk is
 * searched as plain text for exact tags and is not parsed as XML.
 */
#include "plugin/ResponseInChunk.h"

#include "platform/os/FileUri.h"
#include "platform/os/OsFileNames.h"

#include <cstdlib>

namespace
{

constexpr std::string_view setupTag = "<SETUP>";
constexpr std::string_view responseOpen = "<RESPONSE>";
constexpr std::string_view responseClose = "</RESPONSE>";
constexpr size_t longestPathBytes = 4096;

std::string_view trimmed (std::string_view text)
{
    while (! text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix (1);
    while (! text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix (1);
    return text;
}

// The trimmed text of the first <name>...</name> in text, or nothing.
std::optional<std::string_view> elementText (std::string_view text, std::string_view name)
{
    // Tags are matched letter for letter, so one with attributes or in another case is not found.
    // The result is a view into text and lives no longer than it does.
    std::string open;
    open.append (1, '<').append (name).append (1, '>');
    std::string close;
    close.append ("</").append (name).append (1, '>');
    const size_t start = text.find (open);
    if (start == std::string_view::npos)
        return std::nullopt;
    const size_t end = text.find (close, start + open.size());
    if (end == std::string_view::npos)
        return std::nullopt;
    return trimmed (text.substr (start + open.size(), end - start - open.size()));
}

// A plain file name, or one in the auditions folder: nothing that leads
// out of the vector folder.
bool isPlainName (std::string_view name)
{
    // The prefix is dropped only when something follows it. "Auditions/a.wav" is judged as
    // "a.wav", while "Auditions/" alone and "Auditions/sub/a.wav" still hold a slash and fail
    // below.
    constexpr std::string_view auditions = "Auditions/";
    if (name.size() > auditions.size() && name.substr (0, auditions.size()) == auditions)
        name.remove_prefix (auditions.size());
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would count as
    // negative and be refused as control characters.
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char> (c) < 0x20)
            return false;
    return true;
}

char foldCase (char c) { return os::foldLatin1Case (c); }

bool equalIgnoringCase (std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase (a[i]) != foldCase (b[i]))
            return false;
    return true;
}

} // namespace

std::string chunkWithResponse (std::string_view chunk, const ChosenFile& file)
{
    const size_t setup = chunk.find (setupTag);
    if (setup == std::string_view::npos || chunk.substr (setup + setupTag.size(), responseOpen.size()) == responseOpen)
        return std::string (chunk);
    // The copy escaped as a path's last component is (file:///name).
    std::string copyPath;
    copyPath.append (1, '/').append (file.copyName);
    const std::string copy = os::fileUriOf (copyPath).substr (std::string_view ("file:///").size());
    const std::string note = std::string (responseOpen) + "<FILE> " + os::fileUriOf (file.path) + " </FILE><COPY> " + copy + " </COPY>"
                             + std::string (responseClose);
    std::string with (chunk);
    with.insert (setup + setupTag.size(), note);
    return with;
}

namespace
{

// The file a note names, when it names a usable one.
std::optional<ChosenFile> fileOfNote (std::string_view note)
{
    const std::optional<std::string_view> fileUri = elementText (note, "FILE");
    const std::optional<std::string_view> copyText = elementText (note, "COPY");
    // Bounded before it is decoded: an escape such as %20 spends three characters on one byte, so
    // a path of 4096 bytes needs at most 12288.
    if (! fileUri || fileUri->size() > 3 * longestPathBytes)
        return std::nullopt;
    const std::optional<std::string> path = os::pathOfFileUri (*fileUri);
    if (! path || path->size() > longestPathBytes)
        return std::nullopt;
    ChosenFile file;
    file.path = *path;
    if (copyText)
    {
        std::string copyUri;
        copyUri.append ("file:///").append (*copyText);
        const std::optional<std::string> copy = os::pathOfFileUri (copyUri);
        // substr (1) drops the slash that the URI put before the name. A missing or refused copy
        // name leaves copyName empty, and the file still counts.
        if (copy && isPlainName (std::string_view (*copy).substr (1)))
            file.copyName = copy->substr (1);
    }
    return file;
}

} // namespace

// The notes at the head of the SETUP, where chunkWithResponse writes one,
// are taken out (a host's chunk may hold several there); the first with a
// usable file counts. Text elsewhere is the chunk's, as it stands.
ChunkResponse takeResponseFromChunk (std::string_view chunk)
{
    ChunkResponse taken;
    const size_t setup = chunk.find (setupTag);
    if (setup == std::string_view::npos)
    {
        taken.chunk = std::string (chunk);
        return taken;
    }
    const size_t head = setup + setupTag.size();
    size_t rest = head;
    // rest never passes the chunk's end, so substr cannot throw; at the end it gives an empty view
    // and the loop stops.
    while (chunk.substr (rest, responseOpen.size()) == responseOpen)
    {
        const size_t end = chunk.find (responseClose, rest);
        if (end == std::string_view::npos)
            break; // a note left open: it stays as it is
        if (! taken.file)
            taken.file = fileOfNote (chunk.substr (rest, end - rest));
        // A note without a usable file is skipped too, so it goes out of the chunk like the
        // others.
        rest = end + responseClose.size();
    }
    // What lies between head and rest is dropped. With no note the two are equal and the chunk is
    // copied whole.
    taken.chunk.reserve (chunk.size() - (rest - head));
    taken.chunk.append (chunk.substr (0, head)).append (chunk.substr (rest));
    return taken;
}

int32_t selectedLocationOf (std::string_view chunk)
{
    const std::optional<std::string_view> selected = elementText (chunk, "SELECTEDPROGRAM");
    // Nine digits at most: 999999999 still fits an int32_t, so the sum below cannot overflow. A
    // sign or a blank between digits gives -1 as well.
    if (! selected || selected->empty() || selected->size() > 9)
        return -1;
    int32_t location = 0;
    for (const char c : *selected)
    {
        if (c < '0' || c > '9')
            return -1;
        location = location * 10 + (c - '0');
    }
    return location;
}

bool chunkNamesFile (std::string_view chunk, std::string_view copy)
{
    constexpr std::string_view open = "<FILENAME>";
    constexpr std::string_view close = "</FILENAME>";
    for (size_t at = chunk.find (open); at != std::string_view::npos; at = chunk.find (open, at + open.size()))
    {
        const size_t end = chunk.find (close, at + open.size());
        // With no closing tag after this one there is none after a later one either, so the search
        // can end here.
        if (end == std::string_view::npos)
            return false;
        if (equalIgnoringCase (trimmed (chunk.substr (at + open.size(), end - at - open.size())), trimmed (copy)))
            return true;
    }
    return false;
}
