/*
 * Clamps each side of the editor rectangle before narrowing to 16 bits, so 40000 becomes 32767,
 * not negative.
 */
#include "platform/vst/EditorBase.h"

#include <algorithm>

namespace vst
{

void EditorBase::setRectangleSize (int32_t width, int32_t height)
{
    rect.top = 0;
    rect.left = 0;
    rect.bottom = static_cast<int16_t> (std::clamp<int32_t> (height, 0, INT16_MAX));
    rect.right = static_cast<int16_t> (std::clamp<int32_t> (width, 0, INT16_MAX));
}

} // namespace vst
