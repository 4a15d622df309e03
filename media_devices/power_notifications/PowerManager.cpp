/*
 * Holds a logind idle lock and reports sleep and wake-up from a thread of its own. Register opens
 * a private bus connection, subscribes to the signal, obtains the lock as a file descriptor and
 * only then starts the thread. Unregister wakes that thread through an eventfd, joins it and
 * releases the rest. A non-null connection is what marks the object as registered. No mutex guards
 * the members, so Register and Unregister must not run at the same time.
 */
#include "PowerManager.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSleepMatch = "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
                                    "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";
constexpr int kCallTimeoutMs = 10000;

// The text of a D-Bus error, which it frees.
std::string Take(DBusError& error, const char* what)
{
    std::string text = what;
    if (dbus_error_is_set(&error)) {
        text += ": ";
        text += error.message ? error.message : error.name;
    }
    // Freeing also resets the error to its unset state; the message had to be copied first because
    // it belongs to the error.
    dbus_error_free(&error);
    return text;
}

} // namespace

ORV_PowerManager::ORV_PowerManager() = default;

ORV_PowerManager::~ORV_PowerManager() { Unregister(); }

// Serves both a failed Register and the normal end in Unregister, which passes an empty text. It
// returns everything to the unregistered state, so Register can be tried again.
bool ORV_PowerManager::fail(const std::string& error)
{
    m_error = error;
    if (m_connection) {
        // libdbus requires a private connection to be closed before its last reference is dropped.
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
        m_connection = nullptr;
    }
    if (m_inhibitor >= 0)
        close(m_inhibitor);
    m_inhibitor = -1;
    return false;
}

bool ORV_PowerManager::Register(SleepCallback callback)
{
    if (m_connection)
        return true;
    // Has to come before the connection is used, because the listening thread will share it with
    // the caller's thread.
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    // A private connection: closing it leaves no other user of the bus short.
    m_connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!m_connection)
        return fail(Take(error, "no system bus"));
    // Connections from dbus_bus_get_private end the process on disconnect by default; losing the
    // bus must not do that here.
    dbus_connection_set_exit_on_disconnect(m_connection, FALSE);
    // Listening first, so that no sleep between the lock and the match is missed.
    dbus_bus_add_match(m_connection, kSleepMatch, &error);
    // Given an error to fill, the call above waits for the bus to answer, so a refusal is known at
    // this point.
    if (dbus_error_is_set(&error))
        return fail(Take(error, "cannot listen for the sleep signal"));

    DBusMessage* call = dbus_message_new_method_call(kLogind, kManagerPath, kManager, "Inhibit");
    // The arguments are named variables because libdbus takes the address of each string pointer,
    // not the string itself.
    const char* what = "idle";
    const char* who = "jovira";
    const char* why = "A meeting is in progress";
    const char* mode = "block";
    if (!call || !dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                                           &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
        if (call)
            dbus_message_unref(call);
        return fail("out of memory");
    }
    // Blocks the calling thread for up to 10 seconds; a sleep signal that arrives meanwhile stays
    // queued for the listening thread.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_connection, call, kCallTimeoutMs, &error);
    dbus_message_unref(call);
    if (!reply)
        return fail(Take(error, "logind refused the idle lock"));
    // The descriptor is the reply's copy, now ours.
    const bool haveLock =
        dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &m_inhibitor, DBUS_TYPE_INVALID) != 0;
    dbus_message_unref(reply);
    if (!haveLock)
        return fail(Take(error, "logind's answer holds no lock"));

    m_stop = eventfd(0, EFD_CLOEXEC);
    if (m_stop < 0)
        return fail("no eventfd");
    // The callback is in place before the thread starts and is cleared only after the join, so the
    // thread reads it without a lock.
    m_callback = std::move(callback);
    m_error.clear();
    m_thread = std::thread(&ORV_PowerManager::listen, this);
    return true;
}

void ORV_PowerManager::Unregister()
{
    if (!m_connection)
        return;
    // An eventfd takes 8-byte writes. The thread never reads the counter back, so it stays
    // readable and the stop is seen even if the thread wasn't in poll at that moment.
    const uint64_t one = 1;
    while (write(m_stop, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The thread uses the eventfd, the connection and the callback, so it must have ended before
    // any of them goes.
    m_thread.join();
    close(m_stop);
    m_stop = -1;
    m_callback = nullptr;
    // Closing the descriptor is what gives the lock back.
    fail(std::string());
}

// Until Unregister: every PrepareForSleep to the callback, sleeping in poll
// between messages.
void ORV_PowerManager::listen()
{
    int socket = -1;
    dbus_connection_get_unix_fd(m_connection, &socket);
    // The queue is emptied before each poll: messages libdbus has already read no longer make the
    // socket readable, and would otherwise wait for further traffic.
    for (;;) {
        // Messages read along with others (the lock's answer too) wait here.
        while (DBusMessage* message = dbus_connection_pop_message(m_connection)) {
            dbus_bool_t sleeping = FALSE;
            if (dbus_message_is_signal(message, kManager, "PrepareForSleep") &&
                dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID) &&
                m_callback)
                m_callback(sleeping != FALSE);
            dbus_message_unref(message);
        }
        // The stop descriptor comes first, so a stop can be waited for alone when the connection
        // gives no socket and -1 remains.
        pollfd fds[2] = {{m_stop, POLLIN, 0}, {socket, POLLIN, 0}};
        const int n = poll(fds, socket >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // Stop is checked ahead of the socket, so once it is set, messages still unread are not
        // delivered.
        if (n < 0 || fds[0].revents)
            return;
        // A bus that went away ends the notifications, not the process.
        if (!dbus_connection_read_write(m_connection, 0) || !dbus_connection_get_is_connected(m_connection)) {
            while (DBusMessage* message = dbus_connection_pop_message(m_connection))
                dbus_message_unref(message);
            // After the bus is lost the thread just waits for Unregister. Until then the object
            // still counts as registered and keeps its lock descriptor open.
            pollfd stop{m_stop, POLLIN, 0};
            while (poll(&stop, 1, -1) < 0 && errno == EINTR) {
            }
            return;
        }
    }
}
