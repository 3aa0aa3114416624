// EditorBase: the editor side of the binary interface. An effect that has
// an editor attaches one (EffectBase::setEditor); the effect's dispatcher
// then turns the host's editor opcodes into these calls: the rectangle the
// host sizes its window to, open into the host's parent window, close and
// the periodic idle. On Linux the parent is an X window id; hosts also
// pass their Display* in the open call's value, which an editor may use to
// reach the same X server (it keeps its own connection).
// Owner: the effect that attached it (the base never deletes an editor).
// Threads: open, close and idle on the host's window thread; the rectangle
// is read from any thread and lives as long as the editor.
#pragma once

#include "platform/vst/VstAbi.h"

#include <cstdint>

namespace vst
{

class EditorBase
{
public:
    EditorBase() = default;
    virtual ~EditorBase() = default;
    EditorBase (const EditorBase&) = delete;
    EditorBase& operator= (const EditorBase&) = delete;

    // The rectangle the host reads through editorGetRect; the host keeps the
    // pointer, so it stays at one address for the editor's life.
    EditorRect* rectangle() { return &rect; }

    // [window] The host's window calls. openEditor answers false when the
    // editor cannot show itself in that parent.
    virtual bool openEditor (uintptr_t parentWindow, void* display) = 0;
    virtual void closeEditor() = 0;
    virtual void idleEditor() {}

protected:
    // The size in pixels, from (0, 0); sides are held to 0 .. 32767.
    void setRectangleSize (int32_t width, int32_t height);

private:
    EditorRect rect {0, 0, 0, 0};
};

} // namespace vst
