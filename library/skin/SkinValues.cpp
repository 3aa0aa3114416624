/*
 * Reads a number written with a decimal comma or point into an int32_t, leaving the output
 * untouched when it returns false.
 */
#include "library/skin/SkinValues.h"

#include "foundation/TextUtils.h"
#include "platform/os/OsText.h"

#include <cmath>

namespace skin_values
{

bool elementIntValue (const XmlNode& element, int32_t& value)
{
    if (! element.hasChildren())
        return false;
    const Text text = element.child (0)->text();
    // Only the exact text "0" counts as absent; "0.5" passes and gives 0.
    if (text == "0" || text.trim().isEmpty())
        return false;
    const double number = os::parseDouble (replaceChar (text, ',', '.').trim().text());
    if (std::isnan (number))
        return false;
    const double whole = std::trunc (number);
    // Clamped before the cast, which is undefined for a double outside the int32_t range:
    // 3000000000 gives INT32_MAX.
    value = whole <= INT32_MIN ? INT32_MIN : (whole >= INT32_MAX ? INT32_MAX : static_cast<int32_t> (whole));
    return true;
}

} // namespace skin_values
