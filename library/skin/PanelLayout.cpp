/*
 * Copies the panel sections of a parsed skin into plain records for the editor to draw from.
 * Sliders, extra buttons and meters are looked up by numbered tags such as MIX3 or METER2, and
 * each fills the record one below its number; an absent child leaves its record as it was, apart
 * from a slider's character range. The sliders pass a running character total from slot to slot,
 * and a meter collects its lamps by number before sorting them by level. Screen font records must
 * be sized before they are filled.
 */
#include "library/skin/PanelLayout.h"

#include "foundation/TextUtils.h"
#include "foundation/XmlNode.h"
#include "library/skin/SkinValues.h"

#include <algorithm>
#include <vector>

using namespace skin_values;

namespace
{

constexpr int32_t saturatingSum (int32_t a, int32_t b)
{
    // Added in 64 bits, because overflow of a 32-bit sum would be undefined. 2147483600 + 100
    // gives 2147483700 here and is returned as 2147483647.
    const int64_t sum = int64_t (a) + int64_t (b);
    return sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : static_cast<int32_t> (sum));
}

// LED, LEDX, LEDY of an element: a button lamp.
LedRecord readButtonLed (const XmlNode& element)
{
    LedRecord led;
    led.bitmap = element.getStringOr ("LED", "NULL");
    led.named = led.bitmap != "NULL";
    led.x = element.getIntOr ("LEDX", 0);
    led.y = element.getIntOr ("LEDY", 0);
    return led;
}

// The number n of a child named LEDn (case-blind, blanks trimmed, as the
// lookup of single tags compares), or 0.
int32_t ledNumber (const XmlNode& child)
{
    const Text name = child.text().trim().upper();
    const std::string_view view = name.view();
    // One to ten digits must follow LED: the largest 32-bit number, 2147483647, makes 13
    // characters. Plain LED is too short, and a leading zero is refused, so LED0 and LED01 both
    // give 0.
    if (view.size() < 4 || view.size() > 13 || view.substr (0, 3) != "LED" || view[3] == '0')
        return 0;
    int64_t number = 0;
    for (const char c : view.substr (3))
    {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
    }
    // Ten digits can reach 9999999999, which 64 bits hold; numbers above the 32-bit range count as
    // no lamp.
    return number <= INT32_MAX ? static_cast<int32_t> (number) : 0;
}

// The LED1, LED2, ... children of a meter up to the first missing one, each
// the last child of its name (as the single-tag lookup finds it). One pass
// over the children, so a meter with very many lamps still reads in
// linear time.
std::vector<const XmlNode*> ledLadder (const XmlNode& meter)
{
    // With n children at most n places are filled, so one of the places 1 to n + 1 stays null and
    // ends the ladder loop inside the array. Larger numbers cannot belong to an unbroken ladder
    // and are skipped. LED1, LED2 and LED4 give five places, and the gap at 3 leaves a ladder of
    // LED1 and LED2.
    std::vector<const XmlNode*> byNumber (static_cast<size_t> (meter.childCount()) + 2, nullptr);
    for (int32_t i = 0; i < meter.childCount(); ++i)
    {
        const int32_t number = ledNumber (*meter.child (i));
        if (number > 0 && number < static_cast<int32_t> (byNumber.size()))
            byNumber[static_cast<size_t> (number)] = meter.child (i);
    }
    std::vector<const XmlNode*> ladder;
    for (size_t number = 1; byNumber[number] != nullptr; ++number)
        ladder.push_back (byNumber[number]);
    return ladder;
}

} // namespace

Text PanelLayout::slotTag (int32_t slot)
{
    if (slot == gainInSlot)
        return Text ("GAININ");
    if (slot == gainOutSlot)
        return Text ("GAINOUT");
    return numberedTag ("MIX", slot + 1);
}

void PanelLayout::resetScreenFonts (int32_t count)
{
    // A negative count becomes 0 first; cast directly, -1 would ask for 4294967295 records.
    screenFonts.resize (static_cast<uint32_t> (std::max (count, 0)));
}

void PanelLayout::readScreenFont (int32_t screen, const XmlNode& element)
{
    if (screen < 0 || static_cast<uint32_t> (screen) >= screenFonts.size())
        return;
    ScreenFont& font = screenFonts[static_cast<uint32_t> (screen)];
    font.font1 = element.getStringOr ("FONT1", "NULL");
    font.fontNeg = element.getStringOr ("FONTNEG", "NULL");
    font.font2 = element.getStringOr ("FONT2", "NULL");
    font.glyphWidth = readShort (element, "FONTWIDTH", -1);
    font.glyphHeight = readShort (element, "FONTHEIGHT", -1);
}

int32_t PanelLayout::readSliders (const XmlNode& sliders)
{
    slidersPresent = true;
    memory = sliders.getIntOr ("MEMORY", 1) != 0;
    disableGainMemory = sliders.getIntOr ("DISABLEGAINMEMORY", 0) != 0;
    int32_t extraTotal = 0;
    for (int32_t k = 0; k < slotCount; ++k)
    {
        // Cleared for slots without an element too, since readSlot sets the range only when
        // DISPLAYADDCHARS is positive.
        slots[k].extraCharactersFirst = -1;
        slots[k].extraCharactersEnd = -1;
        if (const XmlNode* element = sliders.findChild (slotTag (k)))
            extraTotal = readSlot (slots[k], *element, extraTotal);
    }
    return extraTotal;
}

int32_t PanelLayout::readSlot (ControlSlot& slot, const XmlNode& element, int32_t extraTotal)
{
    slot.active = true;
    slot.bitmap = element.getStringOr ("SLIDER", "NULL");
    slot.knobMode = element.getBool ("KNOBMODE");
    slot.horizontal = element.getBool ("HORIZONTALMODE");
    slot.reversed = element.getBool ("REVERSED");
    slot.minX = element.getIntOr ("SLIDERMINX", 0);
    slot.minY = element.getIntOr ("SLIDERMINY", 0);
    slot.maxX = element.getIntOr ("SLIDERMAXX", 0);
    slot.maxY = element.getIntOr ("SLIDERMAXY", 0);
    slot.height = element.getIntOr ("SLIDERHEIGHT", 0);
    // A frame size, when given, fixes the far corner from the near one.
    const int32_t frameWidth = element.getIntOr ("SLIDERFRMW", -1);
    const int32_t frameHeight = element.getIntOr ("SLIDERFRMH", -1);
    // A size of zero or less keeps the far corner as written. SLIDERMINX 40 with SLIDERFRMW 30
    // gives 70, whatever SLIDERMAXX says.
    if (frameWidth > 0)
        slot.maxX = saturatingSum (slot.minX, frameWidth);
    if (frameHeight > 0)
        slot.maxY = saturatingSum (slot.minY, frameHeight);

    slot.topLed = element.getStringOr ("LEDTOP", "NULL");
    slot.hasTopLed = slot.topLed != "NULL";
    slot.untag = element.getBool ("UNTAG");
    // Without a top lamp LEDBOTTOM is ignored and bottomLed stays as it was, empty text by default
    // and not NULL, so hasTopLed has to be tested first.
    if (slot.hasTopLed)
    {
        slot.topLedX = element.getIntOr ("LEDTOPX", 0);
        slot.topLedY = element.getIntOr ("LEDTOPY", 0);
        slot.bottomLed = element.getStringOr ("LEDBOTTOM", "NULL");
        slot.bottomLedX = element.getIntOr ("LEDBOTTOMX", 0);
        slot.bottomLedY = element.getIntOr ("LEDBOTTOMY", 0);
    }
    slot.noBackground = element.getBool ("NOBACKGROUND");

    // The slots share the LCD's extra area in slot order.
    const int32_t extraCharacters = element.getIntOr ("DISPLAYADDCHARS", 0);
    if (extraCharacters > 0)
    {
        // The range starts at the total before this slot and ends at the total after it. If the
        // first slot asks for 8 characters and only one later slot for 4, they get 0 to 8 and 8 to
        // 12, and readSliders returns 12.
        slot.extraCharactersFirst = extraTotal;
        extraTotal = saturatingSum (extraTotal, extraCharacters);
        slot.extraCharactersEnd = extraTotal;
        slot.extraX = element.getIntOr ("DISPLAYADDX", -1);
        slot.extraY = element.getIntOr ("DISPLAYADDY", -1);
    }
    slot.priority = element.getIntOr ("PRIORITY", 0);
    slot.quantized = element.getIntOr ("QUANTIZED", -1);
    slot.sequence = element.getIntOr ("SEQUENCE", -1);
    return extraTotal;
}

void PanelLayout::readProgramButton (int32_t button, const XmlNode& element, ButtonPass pass)
{
    if (button < 0 || button >= programButtonCount)
        return;
    ButtonRecord& record = programButtons[static_cast<size_t> (button)];
    lastProgram = button + 1;
    record.sequence = readShort (element, "SEQUENCE", -1);
    // Without a positive SEQUENCE the fields in this block keep their defaults or what the other
    // pass stored, while the lamps and the off image below are read regardless. With one, the
    // image and numbers are overwritten, so a SETUPLED element lacking BUTTON sets the bitmap back
    // to NULL.
    if (record.sequence > 0)
    {
        (pass == ButtonPass::setup ? record.inSetup : record.inSetupLed) = true;
        record.hasButton = element.hasChild ("BUTTON");
        record.buttonBitmap = element.getStringOr ("BUTTON", "NULL");
        record.buttonX = element.getIntOr ("BUTTONX", 0);
        record.buttonY = element.getIntOr ("BUTTONY", 0);
        record.priority = element.getIntOr ("PRIORITY", 0);
        record.sequenceNot = readShort (element, "SEQUENCENOT", -1);
        record.postOffset = readShort (element, "POSTOFFSET", 0);
        record.preOffset = readShort (element, "PREOFFSET", 0);
        record.shift = readShort (element, "SHIFT", -1);
        record.logic = readShort (element, "LOGIC", -1);
    }
    // The element's own LED fills the first lamp, then a LED1 child replaces that record whole.
    // Lamps 2 to 4 change only when their child exists, so they can survive from the earlier pass.
    record.leds[0] = readButtonLed (element);
    for (int32_t j = 1; j <= ButtonRecord::ledCount; ++j)
        if (const XmlNode* led = element.findChild (numberedTag ("LED", j)))
            record.leds[static_cast<size_t> (j - 1)] = readButtonLed (*led);
    record.buttonOffBitmap = element.getStringOr ("BUTTONOFF", "NULL");
    record.buttonOffX = element.getIntOr ("BUTTONOFFX", 0);
    record.buttonOffY = element.getIntOr ("BUTTONOFFY", 0);
}

void PanelLayout::readExtraButtons (const XmlNode& zorvan4)
{
    extraButtonsPresent = true;
    for (int32_t j = 1; j <= extraButtonCount; ++j)
    {
        const XmlNode* element = zorvan4.findChild (numberedTag ("BUTTON", j));
        if (element == nullptr)
            continue;
        ButtonRecord& record = extraButtons[static_cast<size_t> (j - 1)];
        record.buttonBitmap = element->getStringOr ("BUTTON", "NULL");
        record.inSetup = record.buttonBitmap != "NULL"; // "named"
        record.buttonX = element->getIntOr ("BUTTONX", 0);
        record.buttonY = element->getIntOr ("BUTTONY", 0);
        record.buttonOffBitmap = element->getStringOr ("BUTTONOFF", "NULL");
        record.buttonOffX = element->getIntOr ("BUTTONOFFX", 0);
        record.buttonOffY = element->getIntOr ("BUTTONOFFY", 0);
    }
}

void PanelLayout::readMeters (const XmlNode& meters)
{
    metersPresent = true;
    meterGroupMode = meters.getIntOr ("GROUPMODE", 0) != 0;
    for (int32_t m = 0; m < meterCount; ++m)
        if (const XmlNode* element = meters.findChild (numberedTag ("METER", m + 1)))
            readMeter (this->meters[static_cast<size_t> (m)], *element);
}

void PanelLayout::readMeter (MeterGroup& meter, const XmlNode& element)
{
    meter.active = true;
    meter.bitmap = element.getStringOr ("LED", "NULL");
    meter.x = element.getIntOr ("LEDX", 0);
    meter.y = element.getIntOr ("LEDY", 0);
    meter.offReversed = element.getBool ("OFFREVERSED");
    meter.dBExact = element.getBool ("LEDDBEXACT");

    std::vector<LedRecord> steps;
    for (const XmlNode* lamp : ledLadder (element))
    {
        LedRecord step;
        step.dB = lamp->getDoubleOr ("LEDDB", -1.0);
        // The key is text, so 10000 is added and zeros pad it to make character order match number
        // order: -20 dB becomes 000009980.0000000000 and sorts before 0 dB at
        // 000010000.0000000000. Unpadded, 9980 would come after 10000.
        step.key = fixedKey (step.dB, 10000.0);
        step.bitmap = lamp->getStringOr ("LED", "NULL");
        step.named = step.bitmap != "NULL";
        step.x = lamp->getIntOr ("LEDX", 0);
        step.y = lamp->getIntOr ("LEDY", 0);
        meter.hasDb = lamp->hasChild ("LEDDB");
        steps.push_back (std::move (step));
    }
    // Sorted once rather than inserted one by one; equal keys keep file order.
    std::vector<size_t> order (steps.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // std::sort may reorder equal elements, so equal keys are settled by index, which keeps them
    // in ladder order. Sorting indexes leaves the records unmoved until their final place is
    // known.
    std::sort (order.begin(), order.end(), [&steps] (size_t a, size_t b) { return steps[a].key < steps[b].key || (steps[a].key == steps[b].key && a < b); });
    // Emptied first so that a second read replaces the steps instead of adding to them.
    meter.steps.clear();
    for (const size_t index : order)
        *meter.steps.addNew() = std::move (steps[index]);
}
