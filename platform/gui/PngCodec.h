// PngCodec: PNG bytes to an RGBA8 image and back (libpng's simplified API).
// Decoding accepts every PNG colour type and bit depth and refuses, before
// anything is allocated, a side above Image::maxSide or more than
// maxDecodedBytes of pixels; any fault gives an empty image and a reason.
#pragma once

#include "platform/gui/Image.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gui
{

constexpr size_t maxDecodedBytes = size_t (64) << 20;

// An empty image on failure, with the reason in *error when given.
Image decodePng (std::span<const uint8_t> bytes, std::string* error = nullptr);

// PNG bytes of the image (RGBA, 8 bits); empty for an empty image.
std::vector<uint8_t> encodePng (const Image& image);

// Whole-file helpers for tests and the artwork generator. Writing goes
// through a temporary file renamed over the target, so a failed write
// leaves the old file; false on failure, with the reason in *error.
Image readPngFile (const std::string& path, std::string* error = nullptr);
bool writePngFile (const std::string& path, const Image& image, std::string* error = nullptr);

} // namespace gui
