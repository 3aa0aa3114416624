/*
 * Turns PNG bytes, given directly or looked up by resource id, into a picture plus a cached
 * opacity flag. Each path that stores a picture ends in setImage, which keeps the two in step. The
 * provider is process-wide state behind a mutex, and an id finds nothing until one has been
 * registered.
 */
#include "platform/gui/Bitmap.h"

#include "platform/gui/GuiLog.h"
#include "platform/gui/PngCodec.h"

#include <mutex>
#include <string>

namespace gui
{
namespace
{

std::mutex& providerMutex()
{
    static std::mutex mutex;
    return mutex;
}

ResourceProvider& registeredProvider()
{
    static ResourceProvider provider;
    return provider;
}

} // namespace

Bitmap::Bitmap (Image image) { setImage (std::move (image)); }

Bitmap::Bitmap (std::span<const uint8_t> pngBytes) { loadPng (pngBytes); }

Bitmap::Bitmap (int32_t resourceId)
{
    const std::span<const uint8_t> bytes = resourceBytes (resourceId);
    if (bytes.empty())
        return; // no such resource: an empty picture is the defined fallback, not a failure
    std::string error;
    Image decoded = decodePng (bytes, &error);
    if (decoded.isEmpty())
        logFailure ("resource " + std::to_string (resourceId) + ": " + error);
    setImage (std::move (decoded));
}

bool Bitmap::loadPng (std::span<const uint8_t> pngBytes)
{
    std::string error;
    Image decoded = decodePng (pngBytes, &error);
    if (decoded.isEmpty())
    {
        logFailure ("bitmap: " + error);
        return false;
    }
    setImage (std::move (decoded));
    return true;
}

void Bitmap::setImage (Image image)
{
    picture = std::move (image);
    // Read from the member, since image has been moved from by now.
    opaque = picture.isOpaque();
}

void Bitmap::setResourceProvider (ResourceProvider provider)
{
    const std::lock_guard<std::mutex> hold (providerMutex());
    registeredProvider() = std::move (provider);
}

std::span<const uint8_t> Bitmap::resourceBytes (int32_t id)
{
    ResourceProvider provider;
    {
        const std::lock_guard<std::mutex> hold (providerMutex());
        // Copied out so that the provider runs without the lock: a call from inside it back to
        // resourceBytes or setResourceProvider would otherwise deadlock on the non-recursive
        // mutex.
        provider = registeredProvider();
    }
    return provider ? provider (id) : std::span<const uint8_t> {};
}

} // namespace gui
