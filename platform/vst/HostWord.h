// HostWord: what our hosts of the interface (the formats' shells over the
// effect object, the command-line host) share: their own pointer in an
// effect record's first host-owned word, which the effect never writes, so
// that the callback finds its host from the record it is given (or, during
// the effect's entry, from the host making it); the answer to a call no
// host is found for; the time record they answer; a text answered into a
// buffer the effect hands the callback.
// Threads: the host's making thread stores the pointer once, after the
// effect's entry returned; the effect's threads load it in callbacks.
#pragma once

#include "platform/vst/VstAbi.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace vst
{

template <typename Host> void storeHostOwner (Effect& effect, Host* owner)
{
    std::atomic_ref<intptr_t> (effect.hostWord1).store (reinterpret_cast<intptr_t> (owner), std::memory_order_release);
}

// Null until the host stored its pointer (calls during the entry).
template <typename Host> Host* hostOwnerOf (Effect& effect)
{
    return reinterpret_cast<Host*> (std::atomic_ref<intptr_t> (effect.hostWord1).load (std::memory_order_acquire));
}

// The host a callback is for: the one the record carries, else inEntry,
// the host whose call into the effect's entry runs on this thread (the
// entry's calls come before the record carries a pointer); null when
// neither.
template <typename Host> Host* callbackHost (Effect* effect, Host* inEntry)
{
    Host* owner = effect != nullptr ? hostOwnerOf<Host> (*effect) : nullptr;
    return owner != nullptr ? owner : inEntry;
}

// The answer to a callback no host can be found for: only the interface's
// version is known.
inline intptr_t unplacedCallbackAnswer (int32_t opcode) { return opcode == code (HostOpcode::version) ? interfaceVersion : 0; }

// The time record our hosts answer getTime with: where the playing is, at
// what rate, and the tempo (valid); nothing else is known.
inline TimeInfo playingTime (double samplePosition, double sampleRate, double tempo)
{
    TimeInfo info {};
    info.samplePosition = samplePosition;
    info.sampleRate = sampleRate;
    info.tempo = tempo;
    info.flags = TimeFlags::tempoValid;
    return info;
}

// text into the effect's buffer ptr of limit characters and their zero
// (cut at the limit); nothing when ptr is null.
inline void writeHostText (void* ptr, const char* text, int limit)
{
    if (ptr == nullptr)
        return;
    auto* out = static_cast<char*> (ptr);
    const size_t length = std::min (std::strlen (text), static_cast<size_t> (limit));
    std::memcpy (out, text, length);
    out[length] = 0;
}

} // namespace vst
