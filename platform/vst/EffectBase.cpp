/*
 * Connects the plain record of function pointers that the host holds with the methods of a C++
 * effect object. The constructor fills the record with static entry functions and stores the
 * object's own address in it; each entry recovers the object through fromRecord and forwards the
 * call. Most requests arrive through dispatch, which unpacks the generic index, value, ptr and opt
 * arguments according to the opcode. Requests to the host go the other way through callHost, and a
 * close request ends the object's life.
 */
#include "platform/vst/EffectBase.h"

#include <algorithm>
#include <cstring>

namespace vst
{

void TextOut::set (std::string_view text)
{
    // The buffer needs limit + 1 bytes: with limit 8, a text of 12 characters is cut to 8 and the
    // terminator goes to buffer[8]. A negative limit counts as 0 and leaves an empty text.
    const size_t length = std::min (text.size(), static_cast<size_t> (std::max (limit, 0)));
    std::memcpy (buffer, text.data(), length);
    buffer[length] = 0;
}

EffectBase::EffectBase (HostCallback hostCallback, int32_t programCount, int32_t parameterCount)
    : host (hostCallback)
{
    // Clears the whole record first, so that the host reads zero in fields not assigned below.
    std::memset (&record, 0, sizeof (record));
    record.magic = effectMagic;
    record.dispatcher = &dispatchEntry;
    record.processAccumulating = &processEntry;
    record.setParameter = &setParameterEntry;
    record.getParameter = &getParameterEntry;
    record.numPrograms = programCount;
    record.numParams = parameterCount;
    record.numInputs = 1;
    record.numOutputs = 2;
    record.flags = EffectFlags::canReplacing;
    // Stored as an EffectBase pointer, the very type fromRecord casts back to. Storing a derived
    // pointer instead could give a wrong address under multiple inheritance.
    record.object = this;
    record.uniqueId = defaultUniqueId;
    record.version = 1;
    record.processReplacing = &processReplacingEntry;
    record.processDoubleReplacing = &processDoubleEntry;
}

EffectBase::~EffectBase() = default;

EffectBase* EffectBase::fromRecord (Effect* effect)
{
    // A null record and a record whose object is null both give null, which the entry functions
    // check before forwarding.
    return effect != nullptr ? static_cast<EffectBase*> (effect->object) : nullptr;
}

void EffectBase::setEditor (EditorBase* editor)
{
    // Release order makes everything written to the editor before this call visible to a thread
    // that loads the pointer with acquire order.
    attachedEditor.store (editor, std::memory_order_release);
    setFlag (EffectFlags::hasEditor, editor != nullptr);
}

void EffectBase::setFlag (int32_t flag, bool state)
{
    // Sets or clears just the bits in flag; the record's other flags keep their state.
    record.flags = state ? (record.flags | flag) : (record.flags & ~flag);
}

intptr_t EffectBase::callHost (HostOpcode opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // Without a host callback the answer is 0, which the callers below treat as no answer.
    return host != nullptr ? host (&record, code (opcode), index, value, ptr, opt) : 0;
}

intptr_t EffectBase::hostVersion()
{
    return callHost (HostOpcode::version);
}

float EffectBase::updateSampleRate()
{
    // The host returns the rate as an integer in the result itself. Zero or a negative answer
    // leaves the last known rate in place, and that is what the caller gets.
    const intptr_t answer = callHost (HostOpcode::getSampleRate);
    if (answer > 0)
        sampleRate.store (static_cast<float> (answer), std::memory_order_relaxed);
    return getSampleRate();
}

int32_t EffectBase::updateBlockSize()
{
    const intptr_t answer = callHost (HostOpcode::getBlockSize);
    // Capped before narrowing, so a huge 64-bit answer cannot wrap to a small or negative block
    // size.
    if (answer > 0)
        blockSize.store (static_cast<int32_t> (std::min<intptr_t> (answer, INT32_MAX)), std::memory_order_relaxed);
    return getBlockSize();
}

void EffectBase::setParameterAutomated (int32_t index, float value)
{
    // The effect takes the value before the host is told, so a host that reads the parameter back
    // from inside the callback does not meet the old one.
    setParameter (index, value);
    automateHost (index, value);
}

void EffectBase::automateHost (int32_t index, float value)
{
    callHost (HostOpcode::automate, index, 0, nullptr, value);
}

const TimeInfo* EffectBase::getTimeInfo (int32_t timeFlags)
{
    // The answer is an address carried in an integer. It is null when there is no host or the host
    // answers 0, so callers must test it.
    return reinterpret_cast<const TimeInfo*> (callHost (HostOpcode::getTime, 0, timeFlags));
}

int32_t EffectBase::getCurrentProcessLevel()
{
    return static_cast<int32_t> (callHost (HostOpcode::getCurrentProcessLevel));
}

void EffectBase::wantEvents()
{
    callHost (HostOpcode::wantMidi, 0, 1);
}

bool EffectBase::ioChanged()
{
    return callHost (HostOpcode::ioChanged) != 0;
}

intptr_t EffectBase::dispatch (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // The same pointer seen as characters, for the opcodes that exchange text; the other cases
    // cast ptr to their own type.
    char* text = static_cast<char*> (ptr);
    switch (static_cast<EffectOpcode> (opcode))
    {
        case EffectOpcode::open: open(); return 0;
        case EffectOpcode::close:
            close();
            // The effect must have been created with new. The record is a member and dies too, so
            // neither the host nor this function may touch the object afterwards; the result is a
            // constant for that reason.
            delete this;
            return 1;
        case EffectOpcode::setProgram: setProgram (static_cast<int32_t> (value)); return 0;
        case EffectOpcode::getProgram: return getProgram();
        case EffectOpcode::setProgramName:
            // A null text leaves the program name unchanged.
            if (text != nullptr)
                setProgramName (text);
            return 0;
        case EffectOpcode::getProgramName:
        {
            if (text == nullptr)
                return 0;
            TextOut out (text, TextLimits::programName);
            getProgramName (out);
            return 0;
        }
        case EffectOpcode::getParameterLabel:
        case EffectOpcode::getParameterDisplay:
        case EffectOpcode::getParameterName:
        {
            if (text == nullptr)
                return 0;
            // Names have their own length limit; labels and displayed values share another. The
            // limit has to match the opcode because the host supplies the buffer.
            TextOut out (text, opcode == code (EffectOpcode::getParameterName) ? TextLimits::parameterName
                                                                                : TextLimits::parameterText);
            if (opcode == code (EffectOpcode::getParameterLabel))
                getParameterLabel (index, out);
            else if (opcode == code (EffectOpcode::getParameterDisplay))
                getParameterDisplay (index, out);
            else
                getParameterName (index, out);
            return 0;
        }
        case EffectOpcode::editorGetRect:
        {
            // Loaded once into a local, so the null test and the use concern the same editor even
            // if setEditor runs in between. The open, close and idle cases do likewise.
            EditorBase* const shown = editor();
            if (shown == nullptr || ptr == nullptr)
                return 0;
            *static_cast<EditorRect**> (ptr) = shown->rectangle();
            return 1;
        }
        case EffectOpcode::editorOpen:
        {
            EditorBase* const shown = editor();
            // The parent window travels in ptr and the display in value. The answer is 1 only when
            // an editor is attached and it reports success.
            return shown != nullptr && shown->openEditor (reinterpret_cast<uintptr_t> (ptr), reinterpret_cast<void*> (value)) ? 1 : 0;
        }
        case EffectOpcode::editorClose:
            if (EditorBase* const shown = editor())
                shown->closeEditor();
            return 0;
        case EffectOpcode::editorIdle:
            if (EditorBase* const shown = editor())
                shown->idleEditor();
            return 0;
        case EffectOpcode::setSampleRate: setSampleRate (opt); return 0;
        // Clamped because value may be 64 bits wide: 2^32 + 64 would otherwise narrow to 64.
        case EffectOpcode::setBlockSize: setBlockSize (static_cast<int32_t> (std::clamp<intptr_t> (value, INT32_MIN, INT32_MAX))); return 0;
        case EffectOpcode::mainsChanged:
            if (value != 0)
                resume();
            else
                suspend();
            return 0;
        case EffectOpcode::identify: return identifyAnswer;
        case EffectOpcode::getChunk:
            // Any nonzero index becomes true. A null ptr gives 0 without a call, as there is
            // nowhere to store the chunk's address.
            return ptr != nullptr ? getChunk (static_cast<void**> (ptr), index != 0) : 0;
        case EffectOpcode::setChunk:
            // Refused, not clamped as the block size is: a shortened size would no longer describe
            // the data behind ptr.
            if (value < INT32_MIN || value > INT32_MAX)
                return 0;
            return setChunk (ptr, static_cast<int32_t> (value), index != 0);
        case EffectOpcode::processEvents: return ptr != nullptr ? processEvents (static_cast<EventList*> (ptr)) : 0;
        case EffectOpcode::canBeAutomated: return canParameterBeAutomated (index) ? 1 : 0;
        case EffectOpcode::getProgramNameIndexed:
        {
            if (text == nullptr)
                return 0;
            TextOut out (text, TextLimits::programName);
            // The method takes value first and index second, the reverse of their order in
            // dispatch. Its result tells the host whether a name was given.
            return getProgramNameIndexed (static_cast<int32_t> (value), index, out) ? 1 : 0;
        }
        case EffectOpcode::getPlugCategory: return getPlugCategory();
        case EffectOpcode::setSpeakerArrangement:
            // Two pointers are needed but only one argument is a pointer, so the first arrives as
            // an integer in value.
            return setSpeakerArrangement (reinterpret_cast<SpeakerArrangement*> (value), static_cast<SpeakerArrangement*> (ptr)) ? 1 : 0;
        case EffectOpcode::getEffectName:
        case EffectOpcode::getVendorString:
        case EffectOpcode::getProductString:
        {
            if (text == nullptr)
                return 0;
            // The three opcodes share the null test above. The effect name has its own limit,
            // while vendor and product texts share one.
            if (opcode == code (EffectOpcode::getEffectName))
            {
                TextOut out (text, TextLimits::effectName);
                return getEffectName (out) ? 1 : 0;
            }
            TextOut out (text, TextLimits::vendorString);
            return (opcode == code (EffectOpcode::getVendorString) ? getVendorString (out) : getProductString (out)) ? 1 : 0;
        }
        case EffectOpcode::getVendorVersion: return getVendorVersion();
        // All four arguments go on unchanged and the result goes straight to the host.
        case EffectOpcode::vendorSpecific: return vendorSpecific (index, value, ptr, opt);
        case EffectOpcode::canDo: return text != nullptr ? canDo (text) : 0;
        case EffectOpcode::getTailSize: return getTailSize();
        case EffectOpcode::getParameterProperties:
            // The method takes a reference, so a null ptr has to be turned away before it is
            // dereferenced.
            return ptr != nullptr ? (getParameterProperties (index, *static_cast<ParameterProperties*> (ptr)) ? 1 : 0) : 0;
        case EffectOpcode::getVstVersion: return interfaceVersion;
        case EffectOpcode::setProcessPrecision: return setProcessPrecision (value) ? 1 : 0;
        case EffectOpcode::getNumMidiInputChannels: return getNumMidiInputChannels();
        // An opcode not handled above is answered with 0, so a host may ask for things this class
        // does not know.
        default: return 0;
    }
}

intptr_t EffectBase::dispatchEntry (Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    EffectBase* self = fromRecord (effect);
    // After a close request self is already deleted when dispatch returns, so only the returned
    // number may be used here.
    return self != nullptr ? self->dispatch (opcode, index, value, ptr, opt) : 0;
}

void EffectBase::processEntry (Effect* effect, float** inputs, float** outputs, int32_t frames)
{
    // Without an object the call does nothing and the output buffers keep their contents; the
    // other two audio entries act the same way.
    if (EffectBase* self = fromRecord (effect))
        self->process (inputs, outputs, frames);
}

void EffectBase::processReplacingEntry (Effect* effect, float** inputs, float** outputs, int32_t frames)
{
    if (EffectBase* self = fromRecord (effect))
        self->processReplacing (inputs, outputs, frames);
}

void EffectBase::processDoubleEntry (Effect* effect, double** inputs, double** outputs, int32_t frames)
{
    if (EffectBase* self = fromRecord (effect))
        self->processDoubleReplacing (inputs, outputs, frames);
}

void EffectBase::setParameterEntry (Effect* effect, int32_t index, float value)
{
    // Goes to setParameter and not setParameterAutomated, so a change that came from the host is
    // not reported back to it from here.
    if (EffectBase* self = fromRecord (effect))
        self->setParameter (index, value);
}

float EffectBase::getParameterEntry (Effect* effect, int32_t index)
{
    EffectBase* self = fromRecord (effect);
    // With no object to ask, the host reads 0.
    return self != nullptr ? self->getParameter (index) : 0.0f;
}

} // namespace vst
