// The built-in panel pictures as PNG bytes by resource id (100 background,
// 200 to 202 the LCD glyph strips), compiled from the table that
// panel_art_generator writes at build time. The plug-in module registers
// them as the GUI kit's resources.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace panel_art
{

std::span<const uint8_t> builtinPicture (int32_t id); // empty for an unknown id
std::vector<int32_t> builtinPictureIds();

// Makes the pictures the kit's resources (gui::Bitmap (id)).
void registerBuiltinPictures();

} // namespace panel_art
