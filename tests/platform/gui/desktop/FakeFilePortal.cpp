// fake_file_portal: stands for the XDG desktop portal's file chooser on a
// test's own session bus (dbus-run-session): it owns the portal's name,
// answers OpenFile with the request's handle, writes what it was asked
// into a record file, and then answers as told:
//   fake_file_portal RECORD URI      Response 0 with the file URI
//   fake_file_portal RECORD cancel   Response 1 (the user cancelled)
//   fake_file_portal RECORD wait     no Response; a Close is recorded
//   fake_file_portal RECORD refuse   OpenFile answered with an error (no chooser behind the portal)
//   fake_file_portal RECORD late:MS  OpenFile answered after MS milliseconds, as
//                                    xdg-desktop-portal does while its backend
//                                    is stopped; then as "wait". A Close for a
//                                    request not yet answered is dropped
//                                    ("dropped=" in the record), as that
//                                    portal drops it, and the first Close
//                                    after the answer is refused with an
//                                    error ("refused="), as that portal
//                                    passes on its resumed backend's.
// It prints "ready" once it owns the name, and ends when the bus goes.
#include <dbus/dbus.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace
{

// State shared by the message handler and the main loop. Both run on the one thread that
// dispatches messages, so it needs no lock.
struct Portal
{
    std::string recordPath;
    std::string answer;
    // Empty until an OpenFile has been answered with success, so a Close that comes earlier
    // matches nothing.
    std::string handle; // the answered request's
    // Owns a reference while set; null means that no call is waiting.
    DBusMessage* heldCall = nullptr; // an OpenFile answered late
    // Becomes 1 when a held call is answered and drops to 0 with the first Close refused; in the
    // other modes it stays 0.
    int closesToRefuse = 0;
    // Has a meaning only while heldCall is set.
    std::chrono::steady_clock::time_point answerAt;
};

// Opens the file to append and closes it again for every line, so a test that reads the record
// meanwhile finds what has been written so far.
void record (const Portal& portal, const std::string& line) { std::ofstream (portal.recordPath, std::ios::app) << line << "\n"; }

// Gives an empty string when the argument is of another type. The text belongs to the message, so
// it is copied before the message can go.
std::string readString (DBusMessageIter& iter)
{
    const char* text = "";
    if (dbus_message_iter_get_arg_type (&iter) == DBUS_TYPE_STRING)
        dbus_message_iter_get_basic (&iter, &text);
    return text;
}

// The filters' patterns as "name: p1 p2; name: p".
std::string filtersText (DBusMessageIter& variant)
{
    // The value is an array of pairs, a name and an array of patterns. The test's request gives
    // "Impulse responses: *.wav *.WAV *.w64 *.W64; All files: *".
    std::string text;
    DBusMessageIter filters;
    dbus_message_iter_recurse (&variant, &filters);
    for (; dbus_message_iter_get_arg_type (&filters) == DBUS_TYPE_STRUCT; dbus_message_iter_next (&filters))
    {
        DBusMessageIter filter;
        dbus_message_iter_recurse (&filters, &filter);
        text += (text.empty () ? "" : "; ") + readString (filter) + ":";
        dbus_message_iter_next (&filter);
        DBusMessageIter patterns;
        dbus_message_iter_recurse (&filter, &patterns);
        for (; dbus_message_iter_get_arg_type (&patterns) == DBUS_TYPE_STRUCT; dbus_message_iter_next (&patterns))
        {
            DBusMessageIter pattern;
            dbus_message_iter_recurse (&patterns, &pattern);
            // A pattern is a number for its kind followed by its text; the number is stepped over.
            dbus_message_iter_next (&pattern);
            text += " " + readString (pattern);
        }
    }
    return text;
}

// Walks the dictionary of options in the order the caller sent them, which is thus the order of
// the lines in the record. The token goes back to the caller for the handle and stays as it was
// when the option is missing; keys not named here are passed over.
void recordOptions (const Portal& portal, DBusMessageIter& options, std::string& token)
{
    DBusMessageIter entries;
    for (dbus_message_iter_recurse (&options, &entries); dbus_message_iter_get_arg_type (&entries) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next (&entries))
    {
        DBusMessageIter entry;
        DBusMessageIter variant;
        dbus_message_iter_recurse (&entries, &entry);
        const std::string key = readString (entry);
        dbus_message_iter_next (&entry);
        dbus_message_iter_recurse (&entry, &variant);
        if (key == "handle_token")
            token = readString (variant);
        else if (key == "filters")
            record (portal, "filters=" + filtersText (variant));
        else if (key == "current_folder")
        {
            DBusMessageIter bytes;
            dbus_message_iter_recurse (&variant, &bytes);
            const char* data = nullptr;
            int count = 0;
            dbus_message_iter_get_fixed_array (&bytes, &data, &count);
            // The folder comes as bytes with a closing zero, which is dropped: /music/irs arrives
            // as 11 bytes and 10 are recorded.
            record (portal, "folder=" + std::string (data, static_cast<size_t> (count > 0 ? count - 1 : 0)));
        }
        else if (key == "modal" || key == "multiple")
        {
            // D-Bus booleans are 32 bits wide in libdbus, so a C++ bool would be too small to read
            // into.
            dbus_bool_t flag = FALSE;
            dbus_message_iter_get_basic (&variant, &flag);
            record (portal, key + "=" + (flag ? "true" : "false"));
        }
    }
}

// Emits the Response signal from the request's handle, so portal.handle must be set first. The
// signal carries a code and a dictionary of results, with containers closed from the innermost
// outwards. It is only queued here; answerOpenFile flushes it.
void sendResponse (DBusConnection* connection, const Portal& portal, dbus_uint32_t code, const std::string& uri)
{
    DBusMessage* signal = dbus_message_new_signal (portal.handle.c_str (), "org.freedesktop.portal.Request", "Response");
    DBusMessageIter arguments;
    DBusMessageIter results;
    dbus_message_iter_init_append (signal, &arguments);
    dbus_message_iter_append_basic (&arguments, DBUS_TYPE_UINT32, &code);
    dbus_message_iter_open_container (&arguments, DBUS_TYPE_ARRAY, "{sv}", &results);
    // Without a URI the dictionary is still sent, but empty, because it is part of the signal's
    // signature.
    if (!uri.empty ())
    {
        DBusMessageIter entry;
        DBusMessageIter variant;
        DBusMessageIter list;
        const char* key = "uris";
        const char* value = uri.c_str ();
        dbus_message_iter_open_container (&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic (&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container (&entry, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container (&variant, DBUS_TYPE_ARRAY, "s", &list);
        dbus_message_iter_append_basic (&list, DBUS_TYPE_STRING, &value);
        dbus_message_iter_close_container (&variant, &list);
        dbus_message_iter_close_container (&entry, &variant);
        dbus_message_iter_close_container (&results, &entry);
    }
    dbus_message_iter_close_container (&arguments, &results);
    dbus_connection_send (connection, signal, nullptr);
    dbus_message_unref (signal);
}

void answerOpenFile (DBusConnection* connection, DBusMessage* call, Portal& portal);

// Decides between answering now and holding the call. One call is held at a time.
void openFile (DBusConnection* connection, DBusMessage* call, Portal& portal)
{
    if (portal.answer.rfind ("late:", 0) == 0 && portal.heldCall == nullptr)
    {
        // libdbus drops its own reference once the handler returns, so the call needs another to
        // last until it is answered.
        portal.heldCall = dbus_message_ref (call);
        // "late:" has five characters, so "late:2500" leaves "2500".
        portal.answerAt = std::chrono::steady_clock::now () + std::chrono::milliseconds (std::stoi (portal.answer.substr (5)));
        return;
    }
    answerOpenFile (connection, call, portal);
}

// Called on every turn of the main loop; does nothing until a held call's time has come.
void answerHeldCall (DBusConnection* connection, Portal& portal)
{
    if (portal.heldCall == nullptr || std::chrono::steady_clock::now () < portal.answerAt)
        return;
    answerOpenFile (connection, portal.heldCall, portal);
    dbus_message_unref (portal.heldCall);
    portal.heldCall = nullptr;
    // Set after the answer, since a Close that came earlier was dropped and must not use up the
    // refusal.
    portal.closesToRefuse = 1;
}

// Records the question before it replies, so the record tells that a question arrived even when it
// is then refused. The arguments are read in their fixed order: parent window, title, options.
void answerOpenFile (DBusConnection* connection, DBusMessage* call, Portal& portal)
{
    DBusMessageIter arguments;
    dbus_message_iter_init (call, &arguments);
    record (portal, "parent=" + readString (arguments));
    dbus_message_iter_next (&arguments);
    record (portal, "title=" + readString (arguments));
    dbus_message_iter_next (&arguments);
    std::string token;
    recordOptions (portal, arguments, token);
    DBusMessage* reply = nullptr;
    if (portal.answer == "refuse")
        reply = dbus_message_new_error (call, "org.freedesktop.DBus.Error.UnknownMethod", "no file chooser behind the portal");
    else
    {
        // The handle is built from the caller's bus name and token by the portal's convention,
        // which lets a caller work it out before the reply: sender :1.5 with token t gives a path
        // ending in /1_5/t.
        std::string sender = dbus_message_get_sender (call) + 1; // without the ':'
        for (char& c : sender)
            if (c == '.')
                c = '_';
        portal.handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        const char* path = portal.handle.c_str ();
        reply = dbus_message_new_method_return (call);
        dbus_message_append_args (reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
    }
    dbus_connection_send (connection, reply, nullptr);
    dbus_message_unref (reply);
    // The Response goes out after the reply on the same connection, so the caller has the handle
    // first. "wait", "refuse" and "late:" send none; an answer that is no keyword is taken as the
    // URI.
    if (portal.answer == "cancel")
        sendResponse (connection, portal, 1, "");
    else if (portal.answer != "wait" && portal.answer != "refuse" && portal.answer.rfind ("late:", 0) != 0)
        sendResponse (connection, portal, 0, portal.answer);
    dbus_connection_flush (connection);
}

// Sees each incoming message before libdbus handles it further. The two calls it knows end here,
// and the rest is passed on.
DBusHandlerResult handle (DBusConnection* connection, DBusMessage* message, void* data)
{
    Portal& portal = *static_cast<Portal*> (data);
    if (dbus_message_is_method_call (message, "org.freedesktop.portal.FileChooser", "OpenFile"))
    {
        openFile (connection, message, portal);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_method_call (message, "org.freedesktop.portal.Request", "Close"))
    {
        // In late mode a Close before the answer is recorded as dropped=, the first after it as
        // refused=, and the next as closed=. A Close for another request's path is also dropped=.
        const bool answered = portal.handle == dbus_message_get_path (message);
        const bool refused = answered && portal.closesToRefuse > 0;
        portal.closesToRefuse -= refused ? 1 : 0;
        record (portal, std::string (refused ? "refused=" : answered ? "closed=" : "dropped=") + dbus_message_get_path (message));
        // A caller can mark its Close as wanting no reply; the record line is written either way.
        if (!dbus_message_get_no_reply (message))
        {
            DBusMessage* reply = refused ? dbus_message_new_error (
                                     message, "org.freedesktop.DBus.Error.UnknownMethod", "no such request in the backend yet")
                                         : dbus_message_new_method_return (message);
            dbus_connection_send (connection, reply, nullptr);
            dbus_message_unref (reply);
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

} // namespace

// Ends with 1 for wrong arguments and 2 when the bus or the name cannot be had.
int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: fake_file_portal RECORD URI|cancel|wait|refuse|late:MS\n");
        return 1;
    }
    Portal portal { argv[1], argv[2], {} };
    DBusError error;
    dbus_error_init (&error);
    // Takes the bus address from the environment. By default libdbus ends the process when a
    // connection made this way is lost.
    DBusConnection* connection = dbus_bus_get (DBUS_BUS_SESSION, &error);
    if (connection == nullptr)
    {
        std::fprintf (stderr, "fake_file_portal: %s\n", error.message);
        return 2;
    }
    // Without queueing, a name that is already taken fails at once; otherwise the fake would wait
    // in line and another portal would get the questions.
    if (dbus_bus_request_name (connection, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error)
        != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
    {
        std::fprintf (stderr, "fake_file_portal: the portal's name is taken\n");
        return 2;
    }
    // Installed before "ready" is printed; a call that arrives earlier waits in the connection
    // until the loop below dispatches it.
    dbus_connection_add_filter (connection, &handle, &portal, nullptr);
    std::printf ("ready\n");
    // Standard output to a pipe is buffered in blocks, so without the flush the starting test
    // would wait for "ready" in vain.
    std::fflush (stdout);
    // The wait for a message is limited to 10 ms so that a held call is answered on time even when
    // nothing arrives.
    while (dbus_connection_read_write_dispatch (connection, 10))
        answerHeldCall (connection, portal);
    return 0;
}
