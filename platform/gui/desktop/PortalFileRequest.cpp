/*
 * Asks the desktop portal for a file over a private session bus connection, on a thread of its
 * own, so that the caller need not wait. The constructor starts the thread; ask watches for the
 * answer's signal, sends the OpenFile call, then loops: it dispatches the bus, reads the request's
 * handle from the reply, takes the Response and looks at the cancel flags. finish stores the text
 * under a mutex and then the state, from which path and reason are answered. Built without D-Bus,
 * mayAsk is false and ask fails at once. The glob patterns for file extensions are made here too.
 */
#include "platform/gui/desktop/PortalFileRequest.h"

#include "platform/os/FileUri.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#if ZORVAN_HAVE_DBUS
#include <dbus/dbus.h>
#endif

namespace gui
{

#if ZORVAN_HAVE_DBUS
namespace
{

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* chooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
// The portal names the request once its backend has taken it (at once; up
// to 25 s later with xdg-desktop-portal while its backend is stopped).
constexpr int callTimeoutMillis = 60000;
constexpr int loopMillis = 100; // how soon a cancel is seen
constexpr auto closeRetryPause = std::chrono::milliseconds (100);
// While its backend stays stopped, xdg-desktop-portal answers a Close only
// after its own 25-s wait for the backend: a backend stopped for a couple
// of minutes still has its dialog closed when it resumes.
constexpr auto closeRetryFor = std::chrono::minutes (2);

// The session bus's address, without starting one: the environment's, or
// the user's socket that systemd and most desktops make.
std::optional<std::string> sessionBusAddress ()
{
    if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return std::string (address);
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == 0)
        return std::nullopt;
    const std::string socket = std::string (runtime) + "/bus";
    struct stat status
    {
    };
    // Only an existing socket counts, so that without a user bus mayAsk is false and no thread is
    // started for nothing.
    if (stat (socket.c_str (), &status) != 0 || !S_ISSOCK (status.st_mode))
        return std::nullopt;
    // Commas and semicolons separate the parts of a D-Bus address, so a folder name holding one
    // would break it unless escaped. The escaped text belongs to libdbus's allocator and goes back
    // through dbus_free once copied.
    char* escaped = dbus_address_escape_value (socket.c_str ());
    if (escaped == nullptr)
        return std::nullopt;
    std::string address = std::string ("unix:path=") + escaped;
    dbus_free (escaped);
    return address;
}

// Ties libdbus's error to a scope: it must be initialised before its first use and freed
// afterwards. Copying is off because two copies would free the same strings.
class Error
{
public:
    Error () { dbus_error_init (&error); }
    ~Error () { dbus_error_free (&error); }
    Error (const Error&) = delete;
    Error& operator= (const Error&) = delete;
    DBusError* get () { return &error; }
    bool isSet () const { return dbus_error_is_set (&error); }
    std::string text () const
    {
        // A std::string must not be made from a null pointer, so the text falls back from message
        // to name to a fixed one.
        return error.message != nullptr ? error.message : error.name != nullptr ? error.name : "D-Bus error";
    }

private:
    DBusError error;
};

// A private connection, closed and released when it goes.
class Connection
{
public:
    Connection (const std::string& address, Error& error)
    {
        connection = dbus_connection_open_private (address.c_str (), error.get ());
        if (connection == nullptr)
            return;
        // libdbus can end the whole process when a connection drops; with this off, a vanished bus
        // only ends the loop in ask.
        dbus_connection_set_exit_on_disconnect (connection, FALSE);
        // Registering gets the unique name that expectedHandle builds on. A connection that fails
        // here is released, so get () is null and ask reports the error's text.
        if (!dbus_bus_register (connection, error.get ()))
            release ();
    }
    ~Connection () { release (); }
    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;
    DBusConnection* get () const { return connection; }

private:
    void release ()
    {
        if (connection == nullptr)
            return;
        // libdbus requires a private connection to be closed before its last reference is dropped.
        dbus_connection_close (connection);
        dbus_connection_unref (connection);
        connection = nullptr;
    }
    DBusConnection* connection = nullptr;
};

// Takes over one reference to a message and drops it at the end of the scope. Null is allowed, so
// a failed allocation or an absent reply can be wrapped first and tested through get ().
class Message
{
public:
    explicit Message (DBusMessage* owned = nullptr)
        : message (owned)
    {
    }
    ~Message ()
    {
        if (message != nullptr)
            dbus_message_unref (message);
    }
    Message (const Message&) = delete;
    Message& operator= (const Message&) = delete;
    DBusMessage* get () const { return message; }

private:
    DBusMessage* message;
};

// One a{sv} entry: the key and a variant of signature with its contents
// appended by fill.
template <typename Fill> void appendOption (DBusMessageIter& dictionary, const char* key, const char* signature, Fill fill)
{
    // Containers are closed in the reverse order of opening, the variant before its entry. fill
    // must append exactly what signature announces, such as one boolean for "b".
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_open_container (&dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic (&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container (&entry, DBUS_TYPE_VARIANT, signature, &variant);
    fill (variant);
    dbus_message_iter_close_container (&entry, &variant);
    dbus_message_iter_close_container (&dictionary, &entry);
}

void appendString (DBusMessageIter& iter, const std::string& text)
{
    // libdbus wants the address of the char pointer, not the pointer itself, and copies the text
    // into the message.
    const char* value = text.c_str ();
    dbus_message_iter_append_basic (&iter, DBUS_TYPE_STRING, &value);
}

void appendBool (DBusMessageIter& iter, bool value)
{
    // dbus_bool_t is a 32-bit type, and libdbus reads that many bytes through the pointer, so the
    // address of a plain bool would not do.
    const dbus_bool_t flag = value ? TRUE : FALSE;
    dbus_message_iter_append_basic (&iter, DBUS_TYPE_BOOLEAN, &flag);
}

// A filter (sa(us)): its name and glob patterns (kind 0).
void appendFilter (DBusMessageIter& iter, const std::string& name, const std::vector<std::string>& patterns)
{
    // For "Audio" with wav this builds ("Audio", [(0, "*.wav"), (0, "*.WAV")]).
    DBusMessageIter filter;
    DBusMessageIter list;
    dbus_message_iter_open_container (&iter, DBUS_TYPE_STRUCT, nullptr, &filter);
    appendString (filter, name);
    dbus_message_iter_open_container (&filter, DBUS_TYPE_ARRAY, "(us)", &list);
    for (const std::string& pattern : patterns)
    {
        DBusMessageIter item;
        const dbus_uint32_t glob = 0;
        dbus_message_iter_open_container (&list, DBUS_TYPE_STRUCT, nullptr, &item);
        dbus_message_iter_append_basic (&item, DBUS_TYPE_UINT32, &glob);
        appendString (item, pattern);
        dbus_message_iter_close_container (&list, &item);
    }
    dbus_message_iter_close_container (&filter, &list);
    dbus_message_iter_close_container (&iter, &filter);
}

DBusMessage* openFileCall (const FileChooserRequest& request, const std::string& token)
{
    DBusMessage* call = dbus_message_new_method_call (portalName, portalPath, chooserInterface, "OpenFile");
    if (call == nullptr)
        return nullptr;
    // The string stays empty when there is no parent window. Otherwise the id goes out in
    // hexadecimal, 255 as "x11:ff"; the longest, 4 characters and 16 digits, fits the buffer with
    // its terminator.
    char parent[40] = {};
    if (request.parentWindow != 0)
        std::snprintf (parent, sizeof (parent), "x11:%llx", static_cast<unsigned long long> (request.parentWindow));
    DBusMessageIter arguments;
    DBusMessageIter options;
    dbus_message_iter_init_append (call, &arguments);
    appendString (arguments, parent);
    appendString (arguments, request.title);
    dbus_message_iter_open_container (&arguments, DBUS_TYPE_ARRAY, "{sv}", &options);
    // The token becomes the last part of the request's path, so it must be the one expectedHandle
    // was given.
    appendOption (options, "handle_token", "s", [&] (DBusMessageIter& v) { appendString (v, token); });
    appendOption (options, "modal", "b", [] (DBusMessageIter& v) { appendBool (v, true); });
    appendOption (options, "multiple", "b", [] (DBusMessageIter& v) { appendBool (v, false); });
    const std::vector<std::string> patterns = request.patterns ();
    appendOption (options, "filters", "a(sa(us))",
        [&] (DBusMessageIter& v)
        {
            DBusMessageIter filters;
            dbus_message_iter_open_container (&v, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
            appendFilter (filters, request.filterName, patterns);
            appendFilter (filters, "All files", { "*" });
            dbus_message_iter_close_container (&v, &filters);
        });
    // The preselected filter has to equal an entry of "filters", so both are built from the same
    // name and patterns.
    appendOption (
        options, "current_filter", "(sa(us))", [&] (DBusMessageIter& v) { appendFilter (v, request.filterName, patterns); });
    if (!request.startFolder.empty ())
        appendOption (options, "current_folder", "ay",
            [&] (DBusMessageIter& v)
            {
                DBusMessageIter bytes;
                dbus_message_iter_open_container (&v, DBUS_TYPE_ARRAY, "y", &bytes);
                const char* data = request.startFolder.c_str ();
                // The portal takes the folder as bytes with a closing zero, since a path need not
                // be UTF-8; hence size () + 1. "/a" goes out as three bytes.
                dbus_message_iter_append_fixed_array (
                    &bytes, DBUS_TYPE_BYTE, &data, static_cast<int> (request.startFolder.size () + 1));
                dbus_message_iter_close_container (&v, &bytes);
            });
    dbus_message_iter_close_container (&arguments, &options);
    return call;
}

// What a Response signal says: 0 with the first of its "uris", 1 the user
// cancelled, 2 the dialog ended otherwise.
struct Response
{
    bool arrived = false;
    dbus_uint32_t code = 2;
    std::string uri;
};

void readResponse (DBusMessage* signal, Response& response)
{
    DBusMessageIter arguments;
    // dbus_message_iter_get_basic does not check types itself, so each read in this function tests
    // the type first. A signal of another shape leaves arrived false, and ask goes on waiting.
    if (!dbus_message_iter_init (signal, &arguments) || dbus_message_iter_get_arg_type (&arguments) != DBUS_TYPE_UINT32)
        return;
    // Set before the results are looked at, so that an answer without a usable list still ends the
    // wait in ask.
    response.arrived = true;
    dbus_message_iter_get_basic (&arguments, &response.code);
    if (!dbus_message_iter_next (&arguments) || dbus_message_iter_get_arg_type (&arguments) != DBUS_TYPE_ARRAY)
        return;
    DBusMessageIter entries;
    for (dbus_message_iter_recurse (&arguments, &entries); dbus_message_iter_get_arg_type (&entries) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next (&entries))
    {
        DBusMessageIter entry;
        dbus_message_iter_recurse (&entries, &entry);
        if (dbus_message_iter_get_arg_type (&entry) != DBUS_TYPE_STRING)
            continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic (&entry, &key);
        // The key is compared first, because dbus_message_iter_next moves entry on to its value.
        if (std::string_view (key) != "uris" || !dbus_message_iter_next (&entry)
            || dbus_message_iter_get_arg_type (&entry) != DBUS_TYPE_VARIANT)
            continue;
        DBusMessageIter variant;
        DBusMessageIter uris;
        dbus_message_iter_recurse (&entry, &variant);
        if (dbus_message_iter_get_arg_type (&variant) != DBUS_TYPE_ARRAY)
            continue;
        dbus_message_iter_recurse (&variant, &uris);
        // One entry is enough, as openFileCall turns multiple off. An empty list shows no string
        // here and leaves uri empty.
        if (dbus_message_iter_get_arg_type (&uris) == DBUS_TYPE_STRING)
        {
            const char* uri = nullptr;
            dbus_message_iter_get_basic (&uris, &uri);
            // The text belongs to the signal, which libdbus frees after dispatching it, so it is
            // copied.
            response.uri = uri;
        }
    }
}

// Shared by ask and filterResponse through a bare pointer. Both run on the request's thread, the
// filter inside ask's dispatch call, so no lock is needed; the struct must outlive the filter's
// registration.
struct ResponseWatch
{
    std::string handle; // the request object's path
    Response response;
};

DBusHandlerResult filterResponse (DBusConnection*, DBusMessage* message, void* data)
{
    auto& watch = *static_cast<ResponseWatch*> (data);
    if (!dbus_message_is_signal (message, requestInterface, "Response"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* path = dbus_message_get_path (message);
    // Signals of other requests are passed on. The handle is compared afresh for each signal
    // because ask may replace it when the portal names a path of its own.
    if (path == nullptr || watch.handle != path)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    readResponse (message, watch.response);
    return DBUS_HANDLER_RESULT_HANDLED;
}

std::string matchRule (const std::string& handle)
{
    return "type='signal',interface='" + std::string (requestInterface) + "',member='Response',path='" + handle + "'";
}

// The handle the portal will use: the request path made of our unique name
// and the token we give (as portals since version 0.9 make it), so the
// signal is watched for before the call goes out.
std::string expectedHandle (DBusConnection* connection, const std::string& token)
{
    // For the unique name ":1.42" and the token "t" the colon goes and the dot becomes an
    // underscore, giving "/org/freedesktop/portal/desktop/request/1_42/t".
    std::string sender = dbus_bus_get_unique_name (connection);
    if (!sender.empty () && sender.front () == ':')
        sender.erase (0, 1);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string (portalPath) + "/request/" + sender + "/" + token;
}

void closeRequest (DBusConnection* connection, const std::string& handle)
{
    Message close (dbus_message_new_method_call (portalName, handle.c_str (), requestInterface, "Close"));
    if (close.get () == nullptr)
        return;
    dbus_message_set_no_reply (close.get (), TRUE);
    dbus_connection_send (connection, close.get (), nullptr);
    // Sending only queues the message. ask may close the connection right after this, and an
    // unflushed Close would be lost with it.
    dbus_connection_flush (connection);
}

// Closes a request the portal has named, asking again while the portal
// refuses: xdg-desktop-portal passes Close on to its backend and answers
// with the backend's error, and a backend that resumes after a stop takes
// the Close before it has set up the dialog it was asked for (the GTK
// backend makes its request object only once the dialog shows).
class RequestCloser
{
public:
    RequestCloser () = default;
    ~RequestCloser ()
    {
        if (pending == nullptr)
            return;
        // Dropping the reference alone would leave libdbus waiting for the reply, so the call is
        // cancelled first.
        dbus_pending_call_cancel (pending);
        dbus_pending_call_unref (pending);
    }
    RequestCloser (const RequestCloser&) = delete;
    RequestCloser& operator= (const RequestCloser&) = delete;

    // True once the portal has said the request is closed, or when it
    // has refused for closeRetryFor.
    bool closed (DBusConnection* connection, const std::string& handle)
    {
        // Called once for each turn of ask's loop, and does not wait. At most one Close is in
        // flight: a turn sends it, later turns return false until its reply is there, and a
        // refusal sets the next try. A refusal seen at 500 ms is followed by a new Close from 600
        // ms on.
        const auto now = std::chrono::steady_clock::now ();
        if (!started)
        {
            started = true;
            nextTry = now;
            giveUpAt = now + closeRetryFor;
        }
        if (pending != nullptr)
        {
            if (!dbus_pending_call_get_completed (pending))
                return false;
            Message reply (dbus_pending_call_steal_reply (pending));
            dbus_pending_call_unref (pending);
            pending = nullptr;
            if (reply.get () != nullptr && dbus_message_get_type (reply.get ()) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
                return true;
            nextTry = now + closeRetryPause;
        }
        // Reached only with no Close in flight, so one sent shortly before the deadline is still
        // waited for, up to its own call timeout.
        if (now >= giveUpAt)
            return true;
        if (now < nextTry)
            return false;
        Message close (dbus_message_new_method_call (portalName, handle.c_str (), requestInterface, "Close"));
        // A Close that cannot be sent counts as closed, as no reply would ever come to end the
        // wait. One that was sent gives false, and the next turn looks at its reply.
        return close.get () == nullptr || !dbus_connection_send_with_reply (connection, close.get (), &pending, callTimeoutMillis)
            || pending == nullptr;
    }

private:
    DBusPendingCall* pending = nullptr;
    bool started = false;
    std::chrono::steady_clock::time_point nextTry;
    std::chrono::steady_clock::time_point giveUpAt;
};

} // namespace
#endif

std::vector<std::string> FileChooserRequest::patterns () const
{
    std::vector<std::string> globs;
    for (const std::string& extension : extensions)
    {
        // Only ASCII letters change, whatever the locale, so the bytes of other UTF-8 characters
        // stay whole. "Wav" gives "*.wav" and "*.WAV", while "7" gives just "*.7", since both
        // forms are equal. No extensions give an empty list.
        std::string lower = extension;
        std::string upper = extension;
        for (char& c : lower)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
        for (char& c : upper)
            c = (c >= 'a' && c <= 'z') ? static_cast<char> (c - 'a' + 'A') : c;
        globs.push_back ("*." + lower);
        if (upper != lower)
            globs.push_back ("*." + upper);
    }
    return globs;
}

bool PortalFileRequest::mayAsk ()
{
#if ZORVAN_HAVE_DBUS
    // Only an address is looked for and no connection is made, so a request may still fail after a
    // true.
    return sessionBusAddress ().has_value ();
#else
    return false;
#endif
}

PortalFileRequest::PortalFileRequest (const FileChooserRequest& request)
{
    // The lambda holds its own copy of the request, so the caller's may go at once. The thread
    // uses this object until the destructor has joined it.
    asker = std::thread ([this, request] { ask (request); });
}

PortalFileRequest::~PortalFileRequest ()
{
    // ask looks at this flag once it has seen a cancel, and then leaves without waiting for the
    // portal. Without it the join below could last for as long as the closer keeps retrying, which
    // is minutes.
    stopRequested.store (true, std::memory_order_release);
    cancel ();
    if (asker.joinable ())
        asker.join ();
}

std::string PortalFileRequest::path () const
{
    std::lock_guard<std::mutex> hold (resultMutex);
    // result holds a path or a failure's reason depending on the state, so path and reason each
    // give it out only in their own state.
    return current.load () == State::chosen ? result : std::string ();
}

std::string PortalFileRequest::reason () const
{
    std::lock_guard<std::mutex> hold (resultMutex);
    return current.load () == State::failed ? result : std::string ();
}

void PortalFileRequest::finish (State state, std::string text)
{
    {
        std::lock_guard<std::mutex> hold (resultMutex);
        result = std::move (text);
    }
    // The state is stored last, with release order: whoever reads chosen or failed finds the text
    // already in place. The other way round, a reader could take an empty path for the chosen one.
    current.store (state, std::memory_order_release);
}

void PortalFileRequest::ask (FileChooserRequest request)
{
#if ZORVAN_HAVE_DBUS
    const std::optional<std::string> address = sessionBusAddress ();
    if (!address)
    {
        finish (State::failed, "no session bus");
        return;
    }
    Error error;
    Connection connection (*address, error);
    if (connection.get () == nullptr)
    {
        finish (State::failed, "the session bus: " + error.text ());
        return;
    }
    // Unique among this connection's requests (the only ones its handle
    // path holds): the process and the request object.
    const std::string token = "zorvan" + std::to_string (getpid ()) + "_" + std::to_string (reinterpret_cast<uintptr_t> (this));
    ResponseWatch watch;
    watch.handle = expectedHandle (connection.get (), token);
    dbus_connection_add_filter (connection.get (), &filterResponse, &watch, nullptr);
    // With a null error libdbus does not wait for the bus to confirm the rule. The order still
    // holds, because the bus handles one connection's messages in turn and the question is sent
    // after this.
    dbus_bus_add_match (connection.get (), matchRule (watch.handle).c_str (), nullptr);

    Message call (openFileCall (request, token));
    DBusPendingCall* pending = nullptr;
    // libdbus can report success and still leave pending null when the connection has dropped, so
    // both are tested.
    if (call.get () == nullptr || !dbus_connection_send_with_reply (connection.get (), call.get (), &pending, callTimeoutMillis)
        || pending == nullptr)
    {
        dbus_connection_remove_filter (connection.get (), &filterResponse, &watch);
        finish (State::failed, "the portal could not be asked");
        return;
    }
    bool handleKnown = false;
    bool cancelSeen = false;
    RequestCloser closer;
    State outcome = State::waiting;
    std::string text;
    while (outcome == State::waiting)
    {
        // Waits up to loopMillis for traffic and dispatches what has come, which is where
        // filterResponse runs. It returns false once the connection is gone.
        if (!dbus_connection_read_write_dispatch (connection.get (), loopMillis))
        {
            // Before the handle is known no dialog is taken to have shown, so failed lets the
            // chooser try its next route. Afterwards the user may have seen one, and cancelled
            // keeps a second from opening.
            outcome = handleKnown ? State::cancelled : State::failed;
            text = "the session bus closed";
            break;
        }
        if (pending != nullptr && dbus_pending_call_get_completed (pending))
        {
            // The reply can be taken only once. A null pending then marks the question as
            // answered, which the cancel branch and the cleanup after the loop rely on.
            Message reply (dbus_pending_call_steal_reply (pending));
            dbus_pending_call_unref (pending);
            pending = nullptr;
            const char* handle = nullptr;
            Error replyError;
            // Error replies, including the timeout libdbus makes up itself, are caught by the
            // second test; the third requires an object path. handle points into reply, so it has
            // to be copied before this block ends.
            if (reply.get () == nullptr || dbus_set_error_from_message (replyError.get (), reply.get ())
                || !dbus_message_get_args (reply.get (), replyError.get (), DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID))
            {
                outcome = State::failed;
                text = "the portal's file chooser: " + (replyError.isSet () ? replyError.text () : std::string ("no answer"));
                break;
            }
            handleKnown = true;
            handleGiven.store (true, std::memory_order_release);
            if (watch.handle != handle) // an older portal's own path
            {
                dbus_bus_add_match (connection.get (), matchRule (handle).c_str (), nullptr);
                watch.handle = handle;
            }
        }
        // Looked at before the cancel flag: once the dialog has answered there is nothing left to
        // close.
        if (watch.response.arrived)
        {
            const std::optional<std::string> chosen = os::pathOfFileUri (watch.response.uri);
            // Code 0 with a URI that yields a path is a choice. Code 0 without one, and the codes
            // 1 and 2, all count as cancelled.
            outcome = watch.response.code == 0 && chosen ? State::chosen : State::cancelled;
            text = chosen.value_or (std::string ());
        }
        else if (cancelRequested.load (std::memory_order_acquire))
        {
            // A dialog about to show is closed too. The Close is queued
            // behind the question at once, for a portal that takes them in
            // order; one that exports the request only once its backend has
            // answered (xdg-desktop-portal with its backend stopped) drops
            // it, so the handle is waited for and closed when it comes: a
            // request that just ends leaves that portal showing the dialog.
            if (!cancelSeen && !handleKnown)
                closeRequest (connection.get (), watch.handle);
            // Keeps the early Close to one, however many turns the wait for the handle takes.
            cancelSeen = true;
            // Someone is waiting in the destructor's join, so a known request gets one last Close
            // and the loop ends without its reply. A plain cancel stays in the loop until closer
            // is done, or until the question has been answered.
            if (stopRequested.load (std::memory_order_acquire))
            {
                if (handleKnown)
                    closeRequest (connection.get (), watch.handle);
                outcome = State::cancelled;
            }
            else if (handleKnown ? closer.closed (connection.get (), watch.handle) : pending == nullptr)
                outcome = State::cancelled;
        }
    }
    // Still set only when the loop ended before the reply to OpenFile came.
    if (pending != nullptr)
    {
        dbus_pending_call_cancel (pending);
        dbus_pending_call_unref (pending);
    }
    // watch lives on this function's stack, so the filter pointing at it must go first. finish
    // comes last, once no further result can arrive.
    dbus_connection_remove_filter (connection.get (), &filterResponse, &watch);
    finish (outcome, text);
#else
    (void) request;
    finish (State::failed, "built without D-Bus");
#endif
}

} // namespace gui
