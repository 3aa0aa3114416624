/*
 * Converts between PNG data and Image through libpng's simplified API, in memory or by whole
 * files. Reading goes in stages: parse the header, check the size, then create the image and let
 * libpng fill its pixels. The file functions add only I/O around decodePng and encodePng. Failures
 * come back as an empty result or false, with a text through setError where the function takes an
 * error pointer.
 */
#include "platform/gui/PngCodec.h"

#include <cstdio>
#include <png.h>

namespace gui
{
namespace
{

// A null pointer means the caller doesn't want the reason. Success writes nothing, so an older
// text in the string stays.
void setError (std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
}

// The header's size, checked before any pixel memory is asked for.
bool sizeIsAcceptable (const png_image& header, std::string* error)
{
    if (header.width == 0 || header.height == 0 || header.width > uint32_t (Image::maxSide)
        || header.height > uint32_t (Image::maxSide))
    {
        setError (error, "PNG size " + std::to_string (header.width) + " x " + std::to_string (header.height) + " refused");
        return false;
    }
    // Widened before multiplying, as the product could wrap in 32 bits. 4096 x 4096 x 4 is exactly
    // 64 MiB and isn't over this limit. With a height of at least 1, passing also means that width
    // * 4 fits the signed 32-bit row stride.
    if (uint64_t (header.width) * header.height * 4 > maxDecodedBytes)
    {
        setError (error,
            "PNG of " + std::to_string (header.width) + " x " + std::to_string (header.height) + " pixels refused (more than "
                + std::to_string (maxDecodedBytes >> 20) + " MiB decoded)");
        return false;
    }
    return true;
}

} // namespace

Image decodePng (std::span<const uint8_t> bytes, std::string* error)
{
    if (bytes.empty())
    {
        setError (error, "PNG data is empty");
        return {};
    }
    png_image header {};
    header.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&header, bytes.data(), bytes.size()) == 0)
    {
        setError (error, std::string ("PNG header unreadable: ") + header.message);
        png_image_free (&header);
        return {};
    }
    if (!sizeIsAcceptable (header, error))
    {
        png_image_free (&header);
        return {};
    }
    // Must follow the header read, which stores the file's own format here. Asking for RGBA makes
    // libpng convert palette, grey and 16-bit data.
    header.format = PNG_FORMAT_RGBA;
    Image decoded (static_cast<int32_t> (header.width), static_cast<int32_t> (header.height));
    const auto rowStride = static_cast<png_int_32> (header.width * 4);
    if (png_image_finish_read (&header, nullptr, decoded.bytes().data(), rowStride, nullptr) == 0)
    {
        setError (error, std::string ("PNG data undecodable: ") + header.message);
        png_image_free (&header);
        return {};
    }
    png_image_free (&header);
    return decoded;
}

std::vector<uint8_t> encodePng (const Image& image)
{
    if (image.isEmpty())
        return {};
    png_image header {};
    header.version = PNG_IMAGE_VERSION;
    header.width = static_cast<png_uint_32> (image.width());
    header.height = static_cast<png_uint_32> (image.height());
    header.format = PNG_FORMAT_RGBA;
    const auto rowStride = static_cast<png_int_32> (image.width() * 4);
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call does the writing.
    if (png_image_write_to_memory (&header, nullptr, &size, 0, image.bytes().data(), rowStride, nullptr) == 0)
        return {};
    std::vector<uint8_t> encoded (size);
    if (png_image_write_to_memory (&header, encoded.data(), &size, 0, image.bytes().data(), rowStride, nullptr) == 0)
        return {};
    encoded.resize (size);
    return encoded;
}

Image readPngFile (const std::string& path, std::string* error)
{
    std::FILE* file = std::fopen (path.c_str(), "rb");
    if (file == nullptr)
    {
        setError (error, "cannot open " + path);
        return {};
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got = 0;
    // A read error ends the loop just as end of file does. The break holds the gathered data to
    // the limit plus at most one buffer.
    while ((got = std::fread (buffer, 1, sizeof (buffer), file)) > 0)
    {
        bytes.insert (bytes.end(), buffer, buffer + got);
        if (bytes.size() > maxDecodedBytes)
            break; // no picture we accept is this large once compressed
    }
    std::fclose (file);
    return decodePng (bytes, error);
}

bool writePngFile (const std::string& path, const Image& image, std::string* error)
{
    const std::vector<uint8_t> encoded = encodePng (image);
    // A libpng failure also gives no bytes, and either way nothing has been created on disk yet.
    if (encoded.empty())
    {
        setError (error, "cannot encode an empty image for " + path);
        return false;
    }
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen (temporary.c_str(), "wb");
    if (file == nullptr)
    {
        setError (error, "cannot create " + temporary);
        return false;
    }
    const bool written = std::fwrite (encoded.data(), 1, encoded.size(), file) == encoded.size();
    // Closing flushes buffered data, so a full disk may show only here. It runs after a short
    // write too, to release the file.
    const bool closed = std::fclose (file) == 0;
    // The rename is reached only when both steps worked, so a partial file never takes the
    // target's name.
    if (!written || !closed || std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        setError (error, "cannot write " + path);
        return false;
    }
    return true;
}

} // namespace gui
