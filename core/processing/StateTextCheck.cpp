/*
 * Decides whether a host's state text may be loaded, answering an empty text for yes and otherwise
 * the first reason found. The raw characters go through a tag scan with a stack of open elements;
 * only a text that passes is parsed into a tree, and the tree is then walked from its SETUP
 * element down through programs and nested engine sections. The functions keep no state between
 * calls and change nothing, so restoreChunk can run them before the library reads the text.
 */
#include "core/processing/StateTextCheck.h"

#include "foundation/FileStore.h"
#include "foundation/XmlDocument.h"
#include "library/slots/FileSystemManager.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace
{

// An empty view counts as blank, so two tags with nothing between them pass the text checks below.
// The cast matters because std::isspace is undefined for negative char values.
bool isBlank (std::string_view text)
{
    for (const char c : text)
        if (std::isspace (static_cast<unsigned char> (c)) == 0)
            return false;
    return true;
}

// The result is a view into the caller's characters, not a copy, so the underlying text must
// outlive it.
std::string_view trimmed (std::string_view text)
{
    while (! text.empty() && std::isspace (static_cast<unsigned char> (text.front())) != 0)
        text.remove_prefix (1);
    while (! text.empty() && std::isspace (static_cast<unsigned char> (text.back())) != 0)
        text.remove_suffix (1);
    return text;
}

// Case and outer white space do not count: "setup " equals "SETUP".
bool sameName (std::string_view a, std::string_view b)
{
    a = trimmed (a);
    b = trimmed (b);
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper (static_cast<unsigned char> (a[i])) != std::toupper (static_cast<unsigned char> (b[i])))
            return false;
    return true;
}

// Empty text, signs and decimal points all give false, so a caller may hand a true result to
// std::stoul without it finding no number.
bool isDigits (std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Why the text is not well formed in the system's dialect, or "": every
// tag closed by its own name, no '<' inside a tag, an element holds either
// elements or text, no text outside elements.
Text whyNotWellFormed (std::string_view text)
{
    // The names are views into the scanned text. hasElements decides at the closing tag whether
    // the text before it is a value or stray text.
    struct Open
    {
        std::string_view name;
        bool hasElements = false;
    };
    std::vector<Open> open;
    size_t position = 0;
    std::string_view pendingText; // the text since the last tag
    for (;;)
    {
        const size_t tagStart = text.find ('<', position);
        pendingText = text.substr (position, tagStart == std::string_view::npos ? std::string_view::npos : tagStart - position);
        if (tagStart == std::string_view::npos)
            break;
        const size_t tagEnd = text.find ('>', tagStart + 1);
        if (tagEnd == std::string_view::npos)
            return Text ("the text ends inside a tag");
        const std::string_view tag = text.substr (tagStart + 1, tagEnd - tagStart - 1);
        position = tagEnd + 1;
        // In "<A <B>" the first '>' ends the tag, leaving "A <B", which is caught here.
        if (tag.find ('<') != std::string_view::npos)
            return Text ("a tag holds '<'");
        // Declarations and comments open no element and need no closing tag, but text in front of
        // them is refused even inside an element.
        if (! tag.empty() && (tag.front() == '?' || tag.front() == '!'))
        {
            if (! isBlank (pendingText))
                return Text ("text outside an element");
            continue;
        }
        const bool closing = ! tag.empty() && tag.front() == '/';
        const std::string_view name = trimmed (closing ? tag.substr (1) : tag);
        // The name is everything between the brackets, so the short form "<A/>" gives "A/" and is
        // refused here, and whatever follows the name in an opening tag must be repeated in the
        // closing one.
        if (name.empty() || name.find ('/') != std::string_view::npos)
            return Text ("a tag without a name");
        if (closing)
        {
            if (open.empty())
                return Text ("a closing tag with no open element");
            if (! sameName (open.back().name, name))
                return Text ("a closing tag that does not match its element");
            // "<A>5</A>" passes because A has no elements; "<A><B>1</B>5</A>" fails because the 5
            // stands beside B.
            if (open.back().hasElements && ! isBlank (pendingText))
                return Text ("text beside elements");
            open.pop_back();
            continue;
        }
        if (! isBlank (pendingText))
            return Text (open.empty() ? "text outside an element" : "text beside elements");
        // Tested before the push, so at most maxNestingLevels elements are open at once. This runs
        // ahead of the parse and of the recursion in whyStateIsRefused.
        if (open.size() >= static_cast<size_t> (XmlDocument::maxNestingLevels))
            return Text ("nesting too deep");
        // The parent must be marked before the push, since back() is the new element afterwards.
        if (! open.empty())
            open.back().hasElements = true;
        open.push_back ({name, false});
    }
    if (! open.empty())
        return Text ("the text ends inside an element");
    // The loop leaves the text behind the last tag unchecked; it is judged here.
    if (! isBlank (pendingText))
        return Text ("text outside an element");
    return Text ("");
}

// An element's value: its leaf verbatim ("" when it holds elements).
std::string_view valueOf (const XmlNode& element)
{
    // In the tree a value is a childless child node, so no child, several children or a nested
    // element all give the empty view.
    if (element.childCount() != 1 || element.child (0)->hasChildren())
        return {};
    return element.child (0)->text().view();
}

bool isElement (const XmlNode& node) { return node.hasChildren(); }

// A memory location as the library writes it; "0" alone is location 0 too.
bool isLocation (const XmlNode& element)
{
    const std::string_view value = trimmed (valueOf (element));
    // Five digits at most keeps the number within std::stoul's range: "00012" is location 12,
    // "000012" is refused for its length.
    if (! isDigits (value) || value.size() > 5)
        return false;
    const unsigned long location = std::stoul (std::string (value));
    return location < FileSystemManager::maxSlotCount || FileSystemManager::isAuditionSlot (static_cast<int64_t> (location));
}

bool isFurtherEngineSection (const XmlNode& element)
{
    const std::string_view name = trimmed (element.text().view());
    // "SETUP2" matches; plain "SETUP" has no digits and does not.
    return name.size() > 5 && sameName (name.substr (0, 5), "SETUP") && isDigits (name.substr (5));
}

// Every file name under a program stays inside the library's folders.
Text whyProgramIsRefused (const XmlNode& program)
{
    static constexpr std::string_view nameTags[] = {"FILENAME", "FILEPATH", "ORIGINALFILENAME", "VECTORFILENAME"};
    // A work list instead of recursion: file name tags are found at whatever depth they sit below
    // the program.
    std::vector<const XmlNode*> pending {&program};
    while (! pending.empty())
    {
        const XmlNode& node = *pending.back();
        pending.pop_back();
        for (int32_t i = 0; i < node.childCount(); ++i)
        {
            const XmlNode& child = *node.child (i);
            if (! isElement (child))
                continue;
            pending.push_back (&child);
            for (const std::string_view tag : nameTags)
                if (child.hasName (tag) && ! staysInsideItsFolder (Text (valueOf (child))))
                    return Text ("the file name of ") + Text (tag) + " leaves the library's folders";
        }
    }
    return Text ("");
}

// container holds the state: one SETUP element and nothing else.
Text whyStateIsRefused (const XmlNode& container)
{
    const XmlNode* setup = nullptr;
    for (int32_t i = 0; i < container.childCount(); ++i)
    {
        const XmlNode& child = *container.child (i);
        if (! isElement (child))
            continue;
        // A second element is refused even if it is another SETUP; childless nodes were skipped
        // above.
        if (setup != nullptr || ! child.hasName ("SETUP"))
            return Text ("not one SETUP element");
        setup = &child;
    }
    if (setup == nullptr)
        return Text ("no SETUP element");
    bool selected = false;
    for (int32_t i = 0; i < setup->childCount(); ++i)
    {
        const XmlNode& child = *setup->child (i);
        if (! isElement (child))
            continue;
        if (child.hasName ("SELECTEDPROGRAM"))
        {
            if (! isLocation (child))
                return Text ("SELECTEDPROGRAM is no memory location");
            selected = true;
        }
        else if (child.hasName ("MULTI"))
        {
            if (! isDigits (trimmed (valueOf (child))))
                return Text ("MULTI is no engine count");
        }
        else if (child.hasName ("PROGRAM"))
        {
            // Only direct children of the program are looked at, and a SEQUENCE without children
            // is passed over.
            for (int32_t k = 0; k < child.childCount(); ++k)
                if (child.child (k)->hasName ("SEQUENCE") && isElement (*child.child (k)) && ! isLocation (*child.child (k)))
                    return Text ("a program's SEQUENCE is no memory location");
            // The reader reads no program without a kernel slot or the
            // gain-pad group, on any machine.
            if (! child.hasChild (Text ("H1")) && ! child.hasChild (Text ("A1")))
                return Text ("a program with neither H1 nor A1");
            const Text refusal = whyProgramIsRefused (child);
            if (! refusal.isEmpty())
                return refusal;
        }
        else if (isFurtherEngineSection (child))
        {
            const std::string_view leaf = trimmed (valueOf (child));
            const bool holdsState = child.childCount() > 0 && child.child (0)->hasChildren();
            // A section without a nested state may be empty, "0" or "NOCHUNK", the word getChunk
            // answers when it has no state to give.
            if (! holdsState && ! leaf.empty() && leaf != "0" && leaf != "NOCHUNK")
                return Text ("an engine's section holds no state");
            if (holdsState)
            {
                // The section now plays the container, so it must hold its own SETUP with a
                // SELECTEDPROGRAM. Reasons gain a prefix per level, such as "SETUP2: no
                // SELECTEDPROGRAM".
                const Text refusal = whyStateIsRefused (child);
                if (! refusal.isEmpty())
                    return child.text().trim() + ": " + refusal;
            }
        }
    }
    // Asked after the loop because SELECTEDPROGRAM may stand anywhere among the children.
    if (! selected)
        return Text ("no SELECTEDPROGRAM");
    return Text ("");
}

} // namespace

// The order matters: the scan would let blank text through, so that is refused first, and the tree
// checks rely on the tag structure already being proven.
Text whyStateTextIsRefused (const Text& text)
{
    if (isBlank (text.view()))
        return Text ("the text is empty");
    const Text malformed = whyNotWellFormed (text.view());
    if (! malformed.isEmpty())
        return malformed;
    XmlDocument document;
    const XmlNode* root = document.parseText (text);
    if (root == nullptr)
        return Text ("no SETUP element");
    return whyStateIsRefused (*root);
}
