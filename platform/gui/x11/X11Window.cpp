/*
 * Shows a frame inside a host's X window over a connection of its own, and turns that connection's
 * events into calls on the frame. attach builds display, child window and pixel image aside and
 * keeps them only if every step worked. Each pump then applies a waiting keyboard request, drains
 * the event queue into the frame, and converts and sends the areas the frame reports dirty. X
 * errors arrive later than the requests causing them, so these stretches run under an ErrorTrap
 * that must end while its display is still open. A detach asked during a pump waits until that
 * pump has finished.
 */
#include "platform/gui/x11/X11Window.h"

#include "platform/gui/Frame.h"
#include "platform/gui/GuiLog.h"
#include "platform/gui/Image.h"
#include "platform/gui/x11/XdndTarget.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <string>
#include <utility>

namespace gui
{
namespace
{

constexpr long baseEventMask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;

// Our X error handler, installed only while our code calls Xlib. Errors of
// the connection that the calling thread's trap watches are counted there;
// any other connection's errors go to the handler we found installed.
struct ErrorTrap;
// Innermost trap of this thread, linked through outer to the enclosing ones. It is per thread
// because Xlib's handler is one per process: an error raised on a thread without a trap finds null
// here and is passed on.
thread_local ErrorTrap* activeTrap = nullptr;
std::atomic<XErrorHandler> handlerBeforeUs {nullptr};

int trapHandler (Display* display, XErrorEvent* event);

// Lives on the stack around a group of Xlib calls. Traps nest strictly, the last one made being
// the first to go, since each destructor puts its own outer back as the active one.
struct ErrorTrap
{
    explicit ErrorTrap (Display* watched) : display (watched)
    {
        previous = XSetErrorHandler (&trapHandler);
        // When a trap is already in place the handler found is our own; storing that would lose
        // the foreign handler and make trapHandler forward to itself.
        if (previous != &trapHandler)
            handlerBeforeUs.store (previous);
        outer = activeTrap;
        activeTrap = this;
    }
    ~ErrorTrap()
    {
        // Requests are buffered and their errors come back asynchronously. Syncing before the trap
        // is unlinked lets late errors still be counted here instead of reaching the foreign
        // handler.
        XSync (display, False);
        activeTrap = outer;
        // Only the outermost trap restores the handler; an inner one leaves ours installed for the
        // trap around it.
        if (outer == nullptr)
            XSetErrorHandler (previous);
    }
    ErrorTrap (const ErrorTrap&) = delete;
    ErrorTrap& operator= (const ErrorTrap&) = delete;

    // Waits for the server to answer every request so far; true without errors.
    bool passed()
    {
        XSync (display, False);
        return count == 0;
    }

    std::string firstErrorText() const
    {
        char text[160] = {};
        XGetErrorText (display, firstCode, text, sizeof (text));
        return std::string (text) + " (request " + std::to_string (int (requestCode)) + ")";
    }

    Display* display;
    XErrorHandler previous = nullptr;
    ErrorTrap* outer = nullptr;
    int count = 0;
    int firstCode = 0;
    unsigned char requestCode = 0;
};

// Runs inside whichever Xlib call reads the error, so it only records and makes no X request. The
// innermost trap on the same display takes the error, and outer traps on that display do not see
// it.
int trapHandler (Display* display, XErrorEvent* event)
{
    for (ErrorTrap* trap = activeTrap; trap != nullptr; trap = trap->outer)
        if (trap->display == display)
        {
            // Only the first error's codes are kept, as later ones are often its consequences:
            // after a failed XCreateWindow, the map and the GC creation on that window fail too.
            if (trap->count++ == 0)
            {
                trap->firstCode = event->error_code;
                trap->requestCode = event->request_code;
            }
            return 0;
        }
    const XErrorHandler other = handlerBeforeUs.load();
    return other != nullptr && other != &trapHandler ? other (display, event) : 0;
}

// A channel value 0..255 scaled to a visual's mask.
std::array<unsigned long, 256> channelTable (unsigned long mask)
{
    std::array<unsigned long, 256> table {};
    // A zero mask has no lowest set bit: the shift would be the full width of the type, which is
    // undefined. Such a channel contributes nothing to the pixel.
    if (mask == 0)
        return table;
    const int shift = std::countr_zero (mask);
    const unsigned long maximum = mask >> shift;
    // Adding 127 before the division rounds to the nearest step. With mask 0xF800 the shift is 11
    // and the maximum 31: value 128 gives (3968 + 127) / 255 = 16, stored as 0x8000, and 255 gives
    // 31, the full mask.
    for (unsigned long value = 0; value < 256; ++value)
        table[value] = ((value * maximum + 127) / 255) << shift;
    return table;
}

// X reports the state as it was just before the event: a press does not yet contain its own
// button, while a release still does. Callers have to correct for that.
MouseButtons buttonsFromState (unsigned int state)
{
    MouseButtons held = 0;
    if ((state & Button1Mask) != 0)
        held |= buttons::left;
    if ((state & Button2Mask) != 0)
        held |= buttons::middle;
    if ((state & Button3Mask) != 0)
        held |= buttons::right;
    if ((state & Button4Mask) != 0)
        held |= buttons::fourth;
    if ((state & Button5Mask) != 0)
        held |= buttons::fifth;
    if ((state & ShiftMask) != 0)
        held |= buttons::shift;
    if ((state & ControlMask) != 0)
        held |= buttons::control;
    if ((state & Mod1Mask) != 0)
        held |= buttons::alt;
    return held;
}

// Gives 0 for everything but the three real buttons. Callers use that as a filter, so releases of
// wheel buttons 4 and 5, and buttons above 5, cause no mouse call.
MouseButtons buttonBit (unsigned int button)
{
    switch (button)
    {
    case Button1: return buttons::left;
    case Button2: return buttons::middle;
    case Button3: return buttons::right;
    default: return 0;
    }
}

// Keys that carry no character of their own; the rest is their Latin-1 text.
VirtualKey virtualKeyOf (KeySym symbol)
{
    // The keypad symbols listed here are what those keys send with Num Lock off; with it on they
    // send digit symbols and fall through to none, to be read as text.
    switch (symbol)
    {
    case XK_End:
    case XK_KP_End: return VirtualKey::end;
    case XK_Home:
    case XK_KP_Home: return VirtualKey::home;
    case XK_Left:
    case XK_KP_Left: return VirtualKey::left;
    case XK_Right:
    case XK_KP_Right: return VirtualKey::right;
    case XK_Up:
    case XK_KP_Up: return VirtualKey::up;
    case XK_Down:
    case XK_KP_Down: return VirtualKey::down;
    case XK_Insert:
    case XK_KP_Insert: return VirtualKey::insert;
    case XK_Delete:
    case XK_KP_Delete: return VirtualKey::remove;
    default: return VirtualKey::none;
    }
}

// A keysym of a character outside Latin-1: the legacy sets from Latin-2 to
// the currency signs (the Euro sign is 0x20ac), and the Unicode keysyms
// beyond U+00FF. Function, modifier and dead keys lie above 0xfe00.
bool isCharacterBeyondLatin1 (KeySym symbol)
{
    // Unicode keysyms are the code point plus 0x1000000, so the second range covers U+0100 to
    // U+10FFFF.
    return (symbol >= 0x100 && symbol <= 0x20ff) || (symbol >= 0x1000100 && symbol <= 0x110ffff);
}

// The key as the frame takes it. XLookupString gives the Latin-1 text of a
// key and nothing for a character beyond it; such a character must not
// vanish (a name typed as "€uro" would read "uro"), so it comes as the
// substitute character.
KeyEvent keyEventOf (KeySym symbol, const char* text, int length)
{
    KeyEvent key;
    // Virtual keys are tested first because some also yield text: XLookupString returns the
    // control character 0x7F for Delete, which would otherwise be entered as a character.
    key.key = virtualKeyOf (symbol);
    if (key.key != VirtualKey::none)
        return key;
    // The cast keeps upper Latin-1 positive where char is signed: é is 0xE9, which would otherwise
    // read as -23.
    if (length > 0)
        key.character = static_cast<uint8_t> (text[0]);
    else if (isCharacterBeyondLatin1 (symbol))
        key.character = KeyEvent::notInLatin1;
    return key;
}

} // namespace

// Everything one attachment owns. Its destructor copes with a half-built object, so a failing
// attach can simply return and let the unique_ptr clean up.
struct X11Window::Connection
{
    Display* display = nullptr;
    Window parent = 0;
    Window window = 0;
    GC context = nullptr;
    XImage* picture = nullptr; // frame-sized, in the server's pixel format
    bool windowGone = false; // the window was destroyed with its parent
    bool directPixels = false; // 32-bit pixels in our byte order: written without XPutPixel
    // Lookup tables filled from the visual's masks by attach, so that present makes a pixel from
    // three reads and two ORs.
    std::array<unsigned long, 256> red {}, green {}, blue {};
    Image rendered; // the frame's pixels
    std::unique_ptr<XdndTarget> drops; // with a drop listener

    ~Connection()
    {
        drops.reset(); // takes the host's proxy back while the display is open
        if (picture != nullptr)
            XDestroyImage (picture); // frees its pixel buffer too
        // Must come last: the drop target released above still talks to the server through this
        // display.
        if (display != nullptr)
            XCloseDisplay (display);
    }
};

X11Window::X11Window (Frame& shownFrame) : frame (shownFrame) {}

X11Window::~X11Window() { detach(); }

bool X11Window::isAttached() const { return connection != nullptr; }

uint64_t X11Window::windowId() const { return connection != nullptr ? connection->window : 0; }

int X11Window::connectionFd() const
{
    return connection != nullptr && connection->display != nullptr ? ConnectionNumber (connection->display) : -1;
}

uint64_t X11Window::parentWindowId() const { return connection != nullptr ? connection->parent : 0; }

uint64_t X11Window::dropTopLevel() const
{
    return connection != nullptr && connection->drops ? connection->drops->topLevel() : 0;
}

bool X11Window::isDropProxy() const { return connection != nullptr && connection->drops && connection->drops->isProxyForTopLevel(); }

bool X11Window::attach (uint64_t parentWindow, void* hostDisplay)
{
    detach();
    // Built in a local and moved into the member at the very end, so the other methods never meet
    // a connection without its window or image.
    auto opened = std::make_unique<Connection>();
    const char* const serverName = hostDisplay != nullptr ? DisplayString (static_cast<Display*> (hostDisplay)) : nullptr;
    opened->display = XOpenDisplay (serverName);
    if (opened->display == nullptr)
    {
        const char* name = serverName != nullptr ? serverName : std::getenv ("DISPLAY");
        logFailure (std::string ("X11: cannot open display \"") + (name != nullptr ? name : "") + "\"");
        return false;
    }
    Display* const display = opened->display;
    opened->parent = static_cast<Window> (parentWindow);
    const int screen = DefaultScreen (display);
    Visual* const visual = DefaultVisual (display, screen);
    const int depth = DefaultDepth (display, screen);
    // channelTable needs one bit mask per channel, which only these two visual classes provide; a
    // palette visual has none.
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
    {
        logFailure ("X11: the screen's default visual has no colour masks; the editor needs a true-colour display");
        return false;
    }
    const auto width = static_cast<unsigned int> (frame.width());
    const auto height = static_cast<unsigned int> (frame.height());
    {
        ErrorTrap trap (display);
        XWindowAttributes parentAttributes {};
        // The parent belongs to another client and may be gone already. This call waits for a
        // reply, so a bad id shows here, before anything is created under it.
        if (XGetWindowAttributes (display, opened->parent, &parentAttributes) == 0 || !trap.passed())
        {
            logFailure ("X11: parent window " + std::to_string (parentWindow) + " is unusable: " + trap.firstErrorText());
            return false;
        }
        XSetWindowAttributes attributes {};
        // Colormap and border pixel are given explicitly because the child uses the default
        // visual, which may differ from the parent's. Inheriting either from a parent of another
        // depth ends in a BadMatch error.
        attributes.colormap = DefaultColormap (display, screen);
        attributes.border_pixel = 0;
        // With no background the server does not clear exposed areas first, which avoids a flash
        // before the next present fills them.
        attributes.background_pixmap = None;
        attributes.event_mask = baseEventMask;
        opened->window = XCreateWindow (display, opened->parent, 0, 0, width, height, 0, depth, InputOutput, visual,
            CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
        opened->context = XCreateGC (display, opened->window, 0, nullptr);
        // The panel has one size: a host that sizes its child from these
        // hints (an LV2 host's embedding) keeps it, rather than stretching
        // it over an area the frame does not draw.
        XSizeHints sizeHints {};
        sizeHints.flags = PMinSize | PMaxSize | PBaseSize;
        sizeHints.min_width = sizeHints.max_width = sizeHints.base_width = static_cast<int> (width);
        sizeHints.min_height = sizeHints.max_height = sizeHints.base_height = static_cast<int> (height);
        XSetWMNormalHints (display, opened->window, &sizeHints);
        XMapWindow (display, opened->window);
        if (dropListener != nullptr)
            opened->drops = std::make_unique<XdndTarget> (display, opened->window, *dropListener);
        // Creation calls return before the server has acted and ids are handed out locally, so a
        // nonzero window proves nothing. This round trip is where a failure becomes known.
        if (!trap.passed())
        {
            logFailure ("X11: cannot create the editor window: " + trap.firstErrorText());
            return false; // the connection's close frees whatever was made
        }
    }
    // Made without data and with a line length of 0, so that Xlib works out the padded row size:
    // 101 pixels of 16 bits take 202 bytes, padded to 204. The buffer can be sized only after
    // that.
    opened->picture
        = XCreateImage (display, visual, static_cast<unsigned int> (depth), ZPixmap, 0, nullptr, width, height, 32, 0);
    if (opened->picture == nullptr)
    {
        logFailure ("X11: cannot create an image of the frame's size");
        return false;
    }
    // Comes from calloc because XDestroyImage releases it with the matching free.
    opened->picture->data = static_cast<char*> (std::calloc (static_cast<size_t> (opened->picture->bytes_per_line), height));
    opened->red = channelTable (visual->red_mask);
    opened->green = channelTable (visual->green_mask);
    opened->blue = channelTable (visual->blue_mask);
    const int ourByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    opened->directPixels = opened->picture->bits_per_pixel == 32 && opened->picture->byte_order == ourByteOrder;
    connection = std::move (opened);
    // The new window selects no key presses yet, whatever the last one did. A request still
    // waiting is applied by the next pump.
    keyboardEntry = false;
    // The new image holds only zeros, so the whole frame has to be drawn again even if nothing in
    // it changed.
    frame.invalidateAll();
    return true;
}

void X11Window::detach()
{
    if (connection == nullptr)
        return;
    // The pump up the stack still uses the display and has a trap on it; closing the connection
    // now would leave both dangling.
    if (pumping)
    {
        detachAfterPump = true; // a frame hook asked while its event was being delivered
        return;
    }
    {
        // The scope closes before connection.reset() because the trap's destructor syncs the
        // display. The drop target goes first, while the window it was made for still exists.
        ErrorTrap trap (connection->display);
        connection->drops.reset();
        // Destroying a window that went with its parent would raise BadWindow. If the notice of
        // that has not been read yet, the trap catches the error.
        if (!connection->windowGone)
            XDestroyWindow (connection->display, connection->window);
        XFreeGC (connection->display, connection->context);
        if (!trap.passed())
            noteError ("detach", trap.firstErrorText());
    }
    connection.reset();
    keyboardEntry = false;
}

void X11Window::pump()
{
    if (connection == nullptr)
        return;
    pumping = true;
    {
        ErrorTrap trap (connection->display);
        applyKeyboardRequest();
        handleEvents();
        if (!detachAfterPump)
            present();
        if (!trap.passed())
            noteError ("pump", trap.firstErrorText());
    }
    // Cleared before the postponed detach, which would otherwise see a running pump and postpone
    // itself again.
    pumping = false;
    if (std::exchange (detachAfterPump, false))
        detach();
}

void X11Window::applyKeyboardRequest()
{
    // Taking the value and leaving -1 applies a request once. Only the latest one counts: on
    // followed by off between two pumps arrives as off, and nothing happens if entry was off
    // already.
    const int32_t request = keyboardRequest.exchange (-1, std::memory_order_acq_rel);
    if (request < 0 || (request == 1) == keyboardEntry || connection->windowGone)
        return;
    keyboardEntry = request == 1;
    Display* const display = connection->display;
    // XSelectInput replaces the whole mask, so the base events have to be named again or exposure
    // and mouse events would stop.
    XSelectInput (display, connection->window, baseEventMask | (keyboardEntry ? KeyPressMask : 0));
    if (keyboardEntry)
    {
        int revert = 0;
        // Remembered before the focus is taken, since switching off later decides from it where
        // the keys go.
        XGetInputFocus (display, &focusBefore, &revert);
        XSetInputFocus (display, connection->window, RevertToParent, CurrentTime);
        return;
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus (display, &focus, &revert);
    // The focus has moved elsewhere in the meantime, for instance because the user clicked another
    // window; it is not pulled away from there.
    if (focus != connection->window)
        return;
    // Where the keys went before, when that was the pointer's window (a
    // desktop without a window manager: the next dialog must get its keys);
    // else the host's window.
    if (focusBefore == PointerRoot)
        XSetInputFocus (display, PointerRoot, RevertToPointerRoot, CurrentTime);
    else
        XSetInputFocus (display, connection->parent, RevertToParent, CurrentTime);
}

void X11Window::handleEvents()
{
    Display* const display = connection->display;
    bool motionPending = false;
    Point motionPoint;
    MouseButtons motionButtons = 0;
    // Runs of motion are merged and only the last position is delivered. Moves to x = 10, 11 and
    // 12 before a press give one mouseMoved at 12, then mouseDown. Button and key events call this
    // first so that the frame sees them in order.
    auto deliverMotion = [&] {
        if (motionPending)
            frame.mouseMoved (motionPoint, motionButtons);
        motionPending = false;
    };
    // XNextEvent blocks on an empty queue, so it is called only when something is pending. The
    // flag is tested each round because a frame call may have asked for a detach.
    while (!detachAfterPump && XPending (display) > 0)
    {
        XEvent event {};
        XNextEvent (display, &event);
        // Drag messages name the top-level the source addressed.
        if (connection->drops && connection->drops->handle (event))
            continue;
        if (event.xany.window != connection->window)
            continue;
        switch (event.type)
        {
        case Expose:
            // Only marks the area dirty; several exposures in one pump are drawn together by the
            // present that follows.
            frame.invalidate (Rect::fromSize (event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height));
            break;
        case ButtonPress:
        {
            deliverMotion();
            const Point where {double (event.xbutton.x), double (event.xbutton.y)};
            const MouseButtons held = buttonsFromState (event.xbutton.state);
            // The wheel is reported as button presses, one per notch, and must be told apart
            // before buttonBit, which gives 0 for it.
            if (event.xbutton.button == Button4)
                frame.wheel (where, 1.0f, held);
            else if (event.xbutton.button == Button5)
                frame.wheel (where, -1.0f, held);
            else if (const MouseButtons pressed = buttonBit (event.xbutton.button))
                frame.mouseDown (where, held | pressed);
            break;
        }
        case ButtonRelease:
            deliverMotion();
            // The state's button bits are dropped and the released button alone is added, leaving
            // the modifiers as they were.
            if (const MouseButtons released = buttonBit (event.xbutton.button))
                frame.mouseUp ({double (event.xbutton.x), double (event.xbutton.y)},
                    released | (buttonsFromState (event.xbutton.state) & ~buttons::allButtons));
            break;
        case MotionNotify:
            motionPending = true;
            motionPoint = {double (event.xmotion.x), double (event.xmotion.y)};
            motionButtons = buttonsFromState (event.xmotion.state);
            break;
        case KeyPress:
        {
            // Key presses already queued when entry was switched off can still arrive here and are
            // dropped.
            if (!keyboardEntry)
                break;
            deliverMotion();
            char text[8] = {};
            KeySym symbol = NoSymbol;
            const int length = XLookupString (&event.xkey, text, sizeof (text), &symbol, nullptr);
            const KeyEvent key = keyEventOf (symbol, text, length);
            // Shift or Control alone gives neither a key nor a character, and the frame is not
            // called for it.
            if (key.key != VirtualKey::none || key.character != 0)
                frame.keyDown (key);
            break;
        }
        case MappingNotify:
            // A changed keyboard map (another layout, a key bound anew):
            // without this the keys read by the old one.
            XRefreshKeyboardMapping (&event.xmapping);
            break;
        case DestroyNotify:
            // From here on no request may name the window: present, the keyboard switch and detach
            // test the flag.
            if (event.xdestroywindow.window == connection->window)
                connection->windowGone = true;
            break;
        default: break;
        }
    }
    // Delivers a motion that no later button or key event pushed out.
    deliverMotion();
}

void X11Window::present()
{
    if (connection->windowGone)
        return;
    Connection& c = *connection;
    const std::vector<Rect> parts = frame.renderDirty (c.rendered);
    for (const Rect& dirty : parts)
    {
        // Clipping keeps the row pointers and the image writes below inside their buffers,
        // whatever area was reported dirty.
        const Rect part = dirty.intersection (c.rendered.bounds());
        if (part.isEmpty())
            continue;
        for (int32_t y = part.top; y < part.bottom; ++y)
        {
            // Rendered pixels take four bytes each; the first three are red, green and blue, and
            // the fourth is not read.
            const uint8_t* from = c.rendered.row (y) + static_cast<size_t> (part.left) * 4;
            for (int32_t x = part.left; x < part.right; ++x, from += 4)
            {
                // The three masks do not overlap, so the shifted channel values can simply be
                // combined with OR.
                const unsigned long pixel = c.red[from[0]] | c.green[from[1]] | c.blue[from[2]];
                if (c.directPixels)
                    reinterpret_cast<uint32_t*> (c.picture->data + static_cast<ptrdiff_t> (y) * c.picture->bytes_per_line)[x]
                        = static_cast<uint32_t> (pixel);
                else
                    XPutPixel (c.picture, x, y, pixel);
            }
        }
        // Source and destination offsets are equal because the image is as large as the window;
        // only the dirty part is sent.
        XPutImage (c.display, c.window, c.context, c.picture, part.left, part.top, part.left, part.top,
            static_cast<unsigned int> (part.width()), static_cast<unsigned int> (part.height()));
    }
    if (!parts.empty())
        XFlush (c.display);
}

// Counts once per trap that saw errors, not per X error: a pump with five of them adds one and
// logs the first. Failures in attach are logged directly and leave the count alone.
void X11Window::noteError (const char* call, const std::string& text)
{
    ++errors;
    logFailure (std::string ("X11 ") + call + ": " + text);
}

} // namespace gui
