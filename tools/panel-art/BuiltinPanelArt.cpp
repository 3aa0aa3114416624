/*
 * Hands gui::Bitmap the address of builtinPicture as its resource provider, without looking up a
 * picture itself.
 */
#include "tools/panel-art/BuiltinPanelArt.h"

#include "platform/gui/Bitmap.h"

namespace panel_art
{

void registerBuiltinPictures() { gui::Bitmap::setResourceProvider (&builtinPicture); }

} // namespace panel_art
