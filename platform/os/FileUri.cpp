#include "platform/os/FileUri.h"

#include <unistd.h>

namespace os
{
namespace
{

constexpr std::string_view scheme = "file://";

bool isUnreserved (unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
        || c == '~';
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool startsWithIgnoringCase (std::string_view text, std::string_view start)
{
    if (text.size () < start.size ())
        return false;
    for (size_t i = 0; i < start.size (); ++i)
    {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
        if (c != start[i])
            return false;
    }
    return true;
}

std::string thisHostName ()
{
    char name[256] = {};
    if (gethostname (name, sizeof (name) - 1) != 0)
        return {};
    return name;
}

std::string_view trimmed (std::string_view text)
{
    while (!text.empty () && (text.front () == ' ' || text.front () == '\t' || text.front () == '\r'))
        text.remove_prefix (1);
    while (!text.empty () && (text.back () == ' ' || text.back () == '\t' || text.back () == '\r'))
        text.remove_suffix (1);
    return text;
}

} // namespace

std::string fileUriOf (std::string_view path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string uri (scheme);
    uri.reserve (scheme.size () + path.size ());
    for (const char c : path)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (isUnreserved (byte) || byte == '/')
            uri += c;
        else
        {
            uri += '%';
            uri += digits[byte >> 4];
            uri += digits[byte & 15];
        }
    }
    return uri;
}

std::optional<std::string> pathOfFileUri (std::string_view uri, std::string_view hostName)
{
    if (!startsWithIgnoringCase (uri, scheme))
        return std::nullopt;
    std::string_view rest = uri.substr (scheme.size ());
    const size_t slash = rest.find ('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = rest.substr (0, slash);
    if (!host.empty () && host != "localhost")
    {
        const std::string own = hostName.empty () ? thisHostName () : std::string (hostName);
        if (own.empty () || host != own)
            return std::nullopt;
    }
    std::string path;
    const std::string_view encoded = rest.substr (slash);
    path.reserve (encoded.size ());
    for (size_t i = 0; i < encoded.size (); ++i)
    {
        char c = encoded[i];
        if (c == '%')
        {
            if (i + 2 >= encoded.size ())
                return std::nullopt;
            const int high = hexValue (encoded[i + 1]);
            const int low = hexValue (encoded[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = static_cast<char> (high * 16 + low);
            i += 2;
        }
        if (c == '\0')
            return std::nullopt;
        path += c;
    }
    if (path.empty () || path.front () != '/')
        return std::nullopt;
    return path;
}

std::vector<std::string> urisOfList (std::string_view list, size_t maxCount)
{
    std::vector<std::string> uris;
    while (!list.empty () && uris.size () < maxCount)
    {
        const size_t end = list.find ('\n');
        const std::string_view line = trimmed (list.substr (0, end));
        list = end == std::string_view::npos ? std::string_view () : list.substr (end + 1);
        if (!line.empty () && line.front () != '#')
            uris.emplace_back (line);
    }
    return uris;
}

} // namespace os
