// Bitmap: a counted picture that views draw from, made from PNG bytes or
// from a resource id of the module. The module registers one process-wide
// resource provider (id -> PNG bytes); an unknown id or undecodable data
// gives a 0 x 0 bitmap, which draws nothing. Subclasses (the editor's panel
// bitmap) add their own members; useCount() shows who still holds it.
// Threads: built on any thread; the image changes (loadPng, setImage) only
// under the owner's draw lock, since renders read it.
#pragma once

#include "platform/gui/GuiShared.h"
#include "platform/gui/Image.h"

#include <cstdint>
#include <functional>
#include <span>

namespace gui
{

using ResourceProvider = std::function<std::span<const uint8_t> (int32_t id)>;

class Bitmap : public SharedObject
{
public:
    Bitmap() = default; // 0 x 0
    explicit Bitmap (Image picture);
    explicit Bitmap (std::span<const uint8_t> pngBytes); // logs and stays 0 x 0 when undecodable
    explicit Bitmap (int32_t resourceId); // through the registered provider

    static Ref<Bitmap> fromPng (std::span<const uint8_t> pngBytes) { return makeRef<Bitmap> (pngBytes); }
    static Ref<Bitmap> fromResource (int32_t resourceId) { return makeRef<Bitmap> (resourceId); }

    // Replaces the picture on success; on failure logs and keeps the old one.
    bool loadPng (std::span<const uint8_t> pngBytes);
    void setImage (Image picture);

    int32_t width() const { return picture.width(); }
    int32_t height() const { return picture.height(); }
    bool isEmpty() const { return picture.isEmpty(); }
    bool isOpaque() const { return opaque; }
    const Image& image() const { return picture; }

    static void setResourceProvider (ResourceProvider provider); // [any] empty: no resources
    static std::span<const uint8_t> resourceBytes (int32_t id); // [any] empty when unknown

private:
    Image picture;
    bool opaque = true; // every pixel has alpha 255: drawn by row copies
};

} // namespace gui
