/*
 * Checks the conversion of paths to file URIs and back, and the splitting of a URI list. Both
 * directions are first held against fixed texts, then against each other, so a mistake made alike
 * in both would still show in the fixed ones.
 */
#include "platform/os/FileUri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace file_uri_test
{

// Expected texts written by hand from RFC 3986's percent-encoding (upper
// case hex digits) and the file: scheme of RFC 8089.
TEST (FileUri, WritesEveryByteButTheUnreservedOnesAsAnEscape)
{
    EXPECT_EQ (os::fileUriOf ("/home/me/Hall.wav"), "file:///home/me/Hall.wav");
    EXPECT_EQ (os::fileUriOf ("/a b/Hall-2_x~.wav"), "file:///a%20b/Hall-2_x~.wav");
    // Escapes are made per byte, not per character: the two bytes C3 A9 become %C3%A9.
    EXPECT_EQ (os::fileUriOf ("/irs/H\xc3\xa9<1>&%.wav"), "file:///irs/H%C3%A9%3C1%3E%26%25.wav");
    EXPECT_EQ (os::fileUriOf ("/x\ny"), "file:///x%0Ay");
}

TEST (FileUri, ReadsTheLocalPathsOfFileUris)
{
    struct Case
    {
        const char* uri;
        const char* path; // null: refused
    };
    const Case cases[] = {
        { "file:///a%20b/c.wav", "/a b/c.wav" },
        { "file:///irs/H%c3%a9.wav", "/irs/H\xc3\xa9.wav" },
        { "FILE:///x", "/x" },
        { "file://localhost/x/y", "/x/y" },
        { "file://studio/x", "/x" }, // this machine's name
        { "file://elsewhere/x", nullptr }, // another machine's file
        { "http://studio/x", nullptr },
        { "file:x.wav", nullptr },
        { "file://", nullptr },
        { "file:///a%2", nullptr }, // an escape cut short
        { "file:///a%zz", nullptr }, // not hex
        { "file:///a%00b", nullptr }, // a NUL would cut the path short
        { "file://localhost", nullptr },
    };
    for (const Case& c : cases)
    {
        // The second argument is this machine's name, which is why the host "studio" is accepted
        // and "elsewhere" refused.
        const std::optional<std::string> path = os::pathOfFileUri (c.uri, "studio");
        if (c.path == nullptr)
            EXPECT_FALSE (path.has_value ()) << c.uri;
        else
        {
            // Has to stop the test here, since the next line dereferences the optional.
            ASSERT_TRUE (path.has_value ()) << c.uri;
            EXPECT_EQ (*path, c.path) << c.uri;
        }
    }
}

TEST (FileUri, EveryPathComesBackFromItsUri)
{
    // Starts at 1 because a NUL is refused when read back.
    std::string everyByte = "/";
    for (int byte = 1; byte < 256; ++byte)
        everyByte += static_cast<char> (byte);
    // The literal %20 must be written as %2520, or it would come back as a space.
    for (const std::string& path : { std::string ("/"), std::string ("/a/b c/d%20.wav"), everyByte })
    {
        const std::string uri = os::fileUriOf (path);
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned, they fail the second.
        for (const char c : uri)
            EXPECT_TRUE (c > ' ' && c < 127) << "not plain ASCII in " << uri;
        EXPECT_EQ (os::pathOfFileUri (uri).value_or ("refused"), path);
    }
}

TEST (FileUri, AListGivesItsUrisWithoutCommentsOrBlankLines)
{
    // Mixes both line endings, spaces around a URI and a last line without an end.
    const std::string list = "# from a file manager\r\nfile:///a.wav\r\n\r\n  file:///b%20c.wav  \nfile:///d.wav";
    EXPECT_EQ (os::urisOfList (list, 10), (std::vector<std::string> { "file:///a.wav", "file:///b%20c.wav", "file:///d.wav" }));
    // The comment line does not count towards the maximum of 1.
    EXPECT_EQ (os::urisOfList (list, 1), (std::vector<std::string> { "file:///a.wav" }));
    EXPECT_TRUE (os::urisOfList ("", 10).empty ());
}

} // namespace file_uri_test
