// The system's XML dialect: elements and leaf text only. A tag runs from '<'
// to the next '>'; '?' and '!' tags are skipped; any closing tag closes the
// open element whatever its name; the text after an opening tag becomes the
// element's leaf only when a closing tag follows it.
#include "foundation/XmlText.h"

#include "foundation/DebugLog.h"
#include "foundation/XmlDocument.h"
#include "platform/os/OsFiles.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace
{

constexpr size_t maxTagBytes = 255;                                                   // longer names are clipped
constexpr size_t maxTextBytes = static_cast<size_t> (std::numeric_limits<int32_t>::max() - 16); // what a Text holds

Text textFromBytes (std::string_view bytes)
{
    if (bytes.size() > maxTextBytes)
        throw Text ("XML text too long");
    return Text (bytes);
}

// Builds the tree of text under root; returns how many elements the text
// left open. Throws on a stray closing tag (empty Text) or on nesting
// deeper than XmlDocument::maxNestingLevels.
int32_t readTree (std::string_view text, XmlNode& root)
{
    text = text.substr (0, text.find ('\0')); // a zero byte ends the text
    std::vector<XmlNode*> open {&root};      // open elements; the root is never closed
    std::string tagName;
    std::string collected; // text after the latest opening tag
    bool pending = false;  // collected becomes a leaf if a closing tag follows
    size_t position = 0;
    for (;;)
    {
        char marker = '?';
        while (marker == '?' || marker == '!')
        {
            tagName.clear();
            bool inTag = false;
            bool found = false;
            while (position < text.size())
            {
                const char byte = text[position++];
                if (byte == '>')
                {
                    found = true;
                    break;
                }
                if (inTag && tagName.size() < maxTagBytes)
                    tagName.push_back (byte);
                if (byte == '<')
                {
                    inTag = true;
                    marker = position < text.size() ? text[position] : '\0';
                    if (marker == '/')
                        ++position;
                }
            }
            if (! found)
                return static_cast<int32_t> (open.size() - 1); // the text ends inside a tag or after the last one
        }

        if (marker == '/')
        {
            if (pending)
            {
                open.back()->addChild (XmlNode::fromText (textFromBytes (collected)));
                pending = false;
            }
            if (open.size() == 1)
                throw Text();
            open.pop_back();
            continue;
        }

        if (open.size() > static_cast<size_t> (XmlDocument::maxNestingLevels))
            throw Text ("XML nesting deeper than 512 levels");
        open.push_back (open.back()->addChild (XmlNode::fromText (textFromBytes (tagName))));
        collected.clear();
        pending = true;
        const size_t nextTag = text.find ('<', position);
        if (nextTag == std::string_view::npos)
            return static_cast<int32_t> (open.size() - 1); // text after the last tag is dropped
        collected.append (text.substr (position, nextTag - position));
        position = nextTag;
    }
}

void appendIndent (std::string& out, int32_t depth, XmlDocument::Layout layout)
{
    if (layout == XmlDocument::Layout::pretty && depth > 0)
        out.append (static_cast<size_t> (depth) * 2, ' ');
}

// The children of node, as the writer lays them out; returns whether node
// held a leaf. Iterative: one frame per open element.
bool writeChildren (const XmlNode* node, int32_t depth, XmlDocument::Layout layout, XmlDocument::ExtraBreak extra,
                    XmlDocument::BareZeros zeros, std::string& out)
{
    const bool pretty = layout == XmlDocument::Layout::pretty;
    struct Frame
    {
        const XmlNode* node;
        int32_t depth;
        int32_t nextChild;
        bool heldLeaf;
        bool extraBreak;
    };
    std::vector<Frame> frames {{node, depth, 0, false, extra == XmlDocument::ExtraBreak::yes}};
    for (;;)
    {
        Frame& frame = frames.back();
        if (frame.nextChild >= frame.node->childCount())
        {
            const Frame done = frame;
            frames.pop_back();
            if (frames.empty())
                return done.heldLeaf;
            if (! done.heldLeaf)
                appendIndent (out, frames.back().depth, layout);
            out += "</";
            out += done.node->text().view();
            out += '>';
            if (pretty)
                out += "\r\n";
            continue;
        }
        if (out.size() > maxTextBytes) // a tree too deep or too wide for one text
            throw Text ("XML text too long");
        const int32_t index = frame.nextChild++;
        const XmlNode* child = frame.node->child (index);
        if (! child->hasChildren())
        {
            const Text value = child->text().trim();
            if (zeros == XmlDocument::BareZeros::kept && child->text() == "0")
                out += '0';
            else if (! value.isEmpty())
            {
                out += ' ';
                out += value.view();
                out += ' ';
            }
            frame.heldLeaf = true;
            continue;
        }
        if (pretty && index == 0)
            out += "\r\n";
        appendIndent (out, frame.depth, layout);
        out += '<';
        out += child->text().view();
        out += '>';
        if (frame.extraBreak && pretty && frame.depth == 0)
            out += "\r\n";
        frames.push_back ({child, frame.depth + 1, 0, false, false}); // `frame` is not used after this
    }
}

} // namespace

XmlNode* XmlDocument::parse (const Text& textOrFileName, Input input, Utf16 utf16)
{
    releaseRoot();
    unclosedElements = 0;
    Text text = input == Input::fileName ? readWholeFile (textOrFileName) : textOrFileName;
    if (text == "0")
        return nullptr;
    if (utf16 == Utf16::yes)
        text = stripUtf16Le (text);
    rootNode = XmlNode::fromText ("ROOT");
    if (text == "0")
        return root();
    try
    {
        unclosedElements = readTree (text.view(), *rootNode);
    }
    catch (...)
    {
        releaseRoot();
        throw;
    }
    return root();
}

XmlDocument::WrittenNode XmlDocument::writeNode (const XmlNode* node, int32_t depth, Layout layout, ExtraBreak extra,
                                                 BareZeros zeros)
{
    WrittenNode written;
    if (node == nullptr)
    {
        written.text = "";
        return written;
    }
    std::string out;
    written.isLeaf = writeChildren (node, depth, layout, extra, zeros, out);
    written.text = textFromBytes (out);
    return written;
}

Text XmlDocument::toText (Layout layout, ExtraBreak extra, BareZeros zeros) const
{
    return writeNode (root(), 0, layout, extra, zeros).text;
}

Text readWholeFile (const Text& fileName)
{
    std::string contents;
    if (! os::readWholeFile (fileName.view(), contents))
        return Text ("0");
    std::string text;
    text.reserve (contents.size());
    for (size_t i = 0; i < contents.size(); ++i)
    {
        const char byte = contents[i];
        if (byte == '\0' || (byte == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n'))
            continue;
        text.push_back (byte);
    }
    if (text.size() > maxTextBytes)
    {
        logFileError (fileName, 1);
        return Text ("0");
    }
    return Text (std::string_view (text));
}

Text stripUtf16Le (const Text& text)
{
    const std::string_view bytes = text.view();
    if (bytes.size() < 2 || static_cast<unsigned char> (bytes[0]) != 0xFF || static_cast<unsigned char> (bytes[1]) != 0xFE)
        return text;
    std::string stripped;
    stripped.reserve (bytes.size() / 2);
    for (size_t i = 2; i < bytes.size(); ++i)
        if (bytes[i] != '\0')
            stripped.push_back (bytes[i]);
    return Text (std::string_view (stripped));
}

bool writeWholeFile (const Text& fileName, const Text& text)
{
    if (os::writeWholeFile (fileName.view(), std::string_view (text.text())))
        return true;
    logFileError (fileName, 1);
    return false;
}

bool writeXmlFile (const Text& fileName, const Text& text)
{
    std::string contents = xmlDeclaration;
    contents += "\r\n";
    contents += xmlGeneratorLine;
    contents += text.text();
    return writeWholeFile (fileName, textFromBytes (contents));
}
