// X11Window: shows a frame in a child window of a host's X window, with
// plain Xlib. Each attached window opens its own connection to $DISPLAY
// (never the host's), used only on the window thread. pump(), called from
// the editor's idle, handles the window's events (exposure, buttons 1 to 3,
// the wheel as buttons 4 and 5, pointer motion, and key presses while
// keyboard entry is on), renders the frame's dirty areas and presents them
// with XPutImage in the server's pixel format. While keyboard entry is on
// the window selects key presses and takes the focus; off, keys go on to
// the host's window and the focus goes back to the parent. Xlib's default
// error handler would end the process, so our own handler is installed
// around our calls only (the previous one restored after): an X error (a
// parent the host destroyed already) becomes a logged failure of that call.
// With a drop listener the window is a target of file drags from a file
// manager (XdndTarget: our window XdndAware, and the proxy of the host's
// top-level when that takes no drops itself).
// Threads: everything on the window thread, except requestKeyboardEntry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace gui
{

class DropListener;
class Frame;
class XdndTarget;

class X11Window
{
public:
    explicit X11Window (Frame& frame);
    ~X11Window(); // detaches
    X11Window (const X11Window&) = delete;
    X11Window& operator= (const X11Window&) = delete;

    // [window] A child of the parent window, sized to the frame, mapped.
    // False (and logged) when the display or the parent cannot be used.
    // hostDisplay: the host's Display*, whose server our own connection
    // opens (null: $DISPLAY's); it is read only for the server's name.
    bool attach (uint64_t parentWindow, void* hostDisplay = nullptr);
    // [window] Destroys the child window and closes the connection (at the
    // end of the pump when a frame hook asks for it during one).
    void detach();
    bool isAttached() const;
    // [window] Files dragged onto the window go to listener from the next
    // attach on (null: the window takes no drops).
    void setDropListener (DropListener* listener) { dropListener = listener; }
    // [window] The top-level a drag source addresses, and whether our window
    // is its proxy (0 and false without a drop listener or when detached).
    uint64_t dropTopLevel() const;
    bool isDropProxy() const;
    uint64_t windowId() const; // 0 when not attached
    // The connection's file descriptor (-1 when not attached): readable when
    // events wait for the next pump, for a host that polls it.
    int connectionFd() const;
    uint64_t parentWindowId() const;

    // [window] Events, rendering and presenting; nothing when not attached.
    void pump();

    // [any] Applied by the next pump.
    void requestKeyboardEntry (bool on) { keyboardRequest.store (on ? 1 : 0, std::memory_order_release); }
    bool isKeyboardEntryOn() const { return keyboardEntry; } // [window] as applied

    int32_t errorCount() const { return errors; } // X errors trapped so far

private:
    struct Connection;

    void applyKeyboardRequest();
    void handleEvents();
    void present();
    void noteError (const char* call, const std::string& text);

    Frame& frame;
    DropListener* dropListener = nullptr;
    std::unique_ptr<Connection> connection;
    std::atomic<int32_t> keyboardRequest {-1}; // -1 none, 0 off, 1 on
    bool keyboardEntry = false;
    unsigned long focusBefore = 0; // [window] the X focus when keyboard entry took it (a Window; PointerRoot is 1)
    int32_t errors = 0;
    bool pumping = false; // [window] inside pump
    bool detachAfterPump = false; // [window] detach was asked during pump
};

} // namespace gui
