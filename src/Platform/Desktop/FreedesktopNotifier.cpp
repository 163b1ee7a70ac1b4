/*
 * Sends notifications over sd-bus and runs the bus from an asio strand instead of sd-bus's own
 * event loop. notify() posts to the strand, where send() opens the connection if needed, queues
 * the call and lets process() drive the bus until it has nothing ready. A notification's action
 * waits under its call's cookie until the reply brings the server's id, then under that id until
 * the notification closes. Connection's state has no lock, so all access after construction has to
 * stay on the strand.
 */
#include "Platform/Desktop/FreedesktopNotifier.hpp"

#include "Platform/Logger.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <systemd/sd-bus.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace Platform::Desktop {

namespace {

constexpr const char* serverName = "org.freedesktop.Notifications";
constexpr const char* serverPath = "/org/freedesktop/Notifications";
constexpr const char* serverInterface = "org.freedesktop.Notifications";
constexpr const char* applicationName = "Ambrel";
constexpr const char* applicationIcon = "ambrel";
constexpr const char* defaultAction = "default";
constexpr const char* defaultActionLabel = "Open";
// The server decides how long a notification stays.
constexpr std::int32_t serverChosenTimeout = -1;

// Servers read the body as markup; ours is plain text and must show as typed.
std::string escapedBody(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // Each character is looked at once, so the "&" of an inserted entity is not escaped again:
    // "a<b & c" becomes "a&lt;b &amp; c".
    for (char character : text) {
        switch (character) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

// sd-bus reports failures as negative errno values.
std::string busErrorText(int error) { return std::generic_category().message(error < 0 ? -error : error); }

} // namespace

// The bus connection and what it remembers; touched only on its strand. Waits on the bus keep it
// alive until close() ends them.
class FreedesktopNotifier::Connection : public std::enable_shared_from_this<Connection> {
public:
    // timer_ is built from strand_, so strand_ has to stay declared before it.
    Connection(asio::any_io_executor executor, Deliver deliver)
        : strand_(asio::make_strand(std::move(executor)))
        , deliver_(std::move(deliver))
        , timer_(strand_)
    {
    }
    // The bus holds this as a raw pointer for its callbacks, so it must be gone before the object
    // is. After close() this finds nothing left to do.
    ~Connection() { disconnect(); }

    const Strand& strand() const { return strand_; }

    void send(DesktopNotification notification)
    {
        // A bus that is still open is reused. When connect() fails it has already reported why,
        // and this notification is dropped.
        if (!bus_ && !connect())
            return;
        const std::string icon = notification.icon.empty() ? applicationIcon : notification.icon;
        const std::string body = escapedBody(notification.body);
        sd_bus_message* call = nullptr;
        int result = sd_bus_message_new_method_call(bus_, &call, serverName, serverPath, serverInterface, "Notify");
        // The arguments follow the signature in order: 0 as the id to replace, so a new
        // notification is shown, then an array of 2 strings that form one action (its key and its
        // label), and an empty dictionary of hints.
        if (result >= 0)
            result = sd_bus_message_append(call, "susssasa{sv}i", applicationName, std::uint32_t{0}, icon.c_str(),
                notification.title.c_str(), body.c_str(), 2, defaultAction, defaultActionLabel, 0,
                serverChosenTimeout);
        if (result >= 0)
            result = sd_bus_call_async(bus_, nullptr, call, &Connection::onNotifyReply, this, 0);
        std::uint64_t cookie = 0;
        // The cookie is assigned when the message is sealed for sending, so it can be read only
        // after the call was queued, and before our reference is dropped.
        if (result >= 0)
            result = sd_bus_message_get_cookie(call, &cookie);
        sd_bus_message_unref(call);
        if (result < 0) {
            reportUnavailable("the notification could not be sent: " + busErrorText(result));
            return;
        }
        // Storing the action after queuing the call loses no reply, because replies are dispatched
        // only from sd_bus_process(), which runs in process() below.
        if (notification.onDefault)
            awaitingIds_.emplace(cookie, std::move(notification.onDefault));
        process();
    }

    void close()
    {
        // The bus goes first so that no callback can come for the maps cleared next. Ids and
        // cookies belong to one connection and mean nothing on the next.
        disconnect();
        awaitingIds_.clear();
        actions_.clear();
    }

private:
    bool connect()
    {
        int result = sd_bus_open_user(&bus_);
        // Both subscriptions are queued before the first Notify call, so an early click or close
        // is not missed.
        if (result >= 0)
            result = subscribe("ActionInvoked", &Connection::onActionInvoked);
        if (result >= 0)
            result = subscribe("NotificationClosed", &Connection::onNotificationClosed);
        int descriptor = result >= 0 ? sd_bus_get_fd(bus_) : result;
        // From here descriptor is either the bus's descriptor or the negative error of whichever
        // step failed. disconnect() also clears a half-opened bus, so the next send() tries again
        // from the start.
        if (descriptor < 0) {
            disconnect();
            reportUnavailable("no session bus: " + busErrorText(descriptor));
            return false;
        }
        descriptor_.emplace(strand_, descriptor);
        return true;
    }

    int subscribe(const char* signal, sd_bus_message_handler_t handler)
    {
        // With no slot asked for, the match lives as long as the bus, and so does its use of this.
        return sd_bus_match_signal_async(
            bus_, nullptr, serverName, serverPath, serverInterface, signal, handler, nullptr, this);
    }

    // The bus's descriptor stays sd-bus's to close.
    void disconnect()
    {
        timer_.cancel();
        // The descriptor is released before the bus closes it: asio must stop watching it while it
        // is still open, and its destructor would otherwise close it a second time.
        if (descriptor_) {
            descriptor_->cancel();
            descriptor_->release();
            descriptor_.reset();
        }
        // The call returns null, which send() and process() take as "not connected". Null is also
        // accepted, so disconnect() can be repeated.
        bus_ = sd_bus_close_unref(bus_);
        reading_ = false;
        writing_ = false;
    }

    // Does what the bus has ready, then waits for what it wants next.
    void process()
    {
        int result = 0;
        // A positive result means that something was handled and more may be ready; 0 means that
        // the bus has to wait. Callbacks run inside this call, so bus_ is checked again on each
        // turn.
        while (bus_ && (result = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (!bus_)
            return;
        if (result < 0) {
            lose(result);
            return;
        }
        // What sd-bus waits for can change with each round, so events and deadline are asked for
        // anew every time.
        const int events = sd_bus_get_events(bus_);
        std::uint64_t deadline = UINT64_MAX;
        if (events < 0 || sd_bus_get_timeout(bus_, &deadline) < 0) {
            lose(events);
            return;
        }
        // At most one wait is pending in each direction; without the flags, each pass through
        // process() would add another.
        if ((events & POLLIN) && !reading_)
            waitFor(asio::posix::descriptor_base::wait_read, reading_);
        if ((events & POLLOUT) && !writing_)
            waitFor(asio::posix::descriptor_base::wait_write, writing_);
        // The largest value means that no deadline is set, so a timer left from an earlier round
        // is stopped.
        if (deadline == UINT64_MAX) {
            timer_.cancel();
            return;
        }
        // sd-bus counts on CLOCK_MONOTONIC, as steady_clock does here.
        timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline)));
        // Setting a new expiry cancels the earlier wait, whose handler then gets an error and does
        // nothing. The deadline is what lets sd-bus time out a call without an answer.
        timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
            if (!error)
                self->process();
        });
    }

    void waitFor(asio::posix::descriptor_base::wait_type type, bool& waiting)
    {
        waiting = true;
        // waiting refers to reading_ or writing_ of this object, which self keeps alive until the
        // handler has run.
        descriptor_->async_wait(type, [self = shared_from_this(), &waiting](boost::system::error_code error) {
            waiting = false;
            if (!error)
                self->process();
        });
    }

    // The connection broke; the next notification opens a new one.
    void lose(int error)
    {
        log_.warning("The notification connection ended: " + busErrorText(error));
        close();
    }

    // One line for each stretch of time in which notifications cannot be shown.
    void reportUnavailable(const std::string& why)
    {
        if (reportedUnavailable_)
            return;
        // Stays set until a reply without an error arrives in onNotifyReply(), so a run of
        // failures gives one line.
        reportedUnavailable_ = true;
        log_.info("Desktop notifications are unavailable: " + why);
    }

    static int onNotifyReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*>(userdata);
        std::uint64_t cookie = 0;
        std::function<void()> onDefault;
        // The entry is taken out before the reply is checked for an error, so a refused or
        // timed-out call leaves no action behind.
        if (sd_bus_message_get_reply_cookie(reply, &cookie) >= 0) {
            if (auto found = self.awaitingIds_.find(cookie); found != self.awaitingIds_.end()) {
                onDefault = std::move(found->second);
                self.awaitingIds_.erase(found);
            }
        }
        if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
            self.reportUnavailable(error->message ? error->message : error->name);
            return 0;
        }
        self.reportedUnavailable_ = false;
        std::uint32_t id = 0;
        // The server may give out an id again; the newer notification's action then replaces the
        // old one.
        if (sd_bus_message_read(reply, "u", &id) >= 0 && onDefault)
            self.actions_.insert_or_assign(id, std::move(onDefault));
        return 0;
    }

    static int onActionInvoked(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*>(userdata);
        std::uint32_t id = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(signal, "us", &id, &action) < 0 || !action || std::string_view(action) != defaultAction)
            return 0;
        // The server's signals can concern other programs' notifications, so an unknown id is
        // ignored.
        auto found = self.actions_.find(id);
        if (found == self.actions_.end())
            return 0;
        // sd-bus calls us from C: nothing may be thrown through it.
        try {
            // The action is copied and its entry stays, so it can run again until the notification
            // closes.
            self.deliver_(found->second);
        } catch (const std::exception& error) {
            self.log_.error(std::string("Handing over a notification's action failed: ") + error.what());
        }
        return 0;
    }

    static int onNotificationClosed(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*>(userdata);
        std::uint32_t id = 0;
        std::uint32_t reason = 0;
        // The reason is read with the id but not looked at: however the notification closed, its
        // action is dropped.
        if (sd_bus_message_read(signal, "uu", &id, &reason) >= 0)
            self.actions_.erase(id);
        return 0;
    }

    Strand strand_;
    Deliver deliver_;
    sd_bus* bus_ = nullptr;
    std::optional<asio::posix::stream_descriptor> descriptor_;
    asio::steady_timer timer_;
    bool reading_ = false;
    bool writing_ = false;
    // The default action of each call still awaiting its id, by the call's cookie.
    std::map<std::uint64_t, std::function<void()>> awaitingIds_;
    // The default action of each notification the server shows, by its id.
    std::map<std::uint32_t, std::function<void()>> actions_;
    bool reportedUnavailable_ = false;
    Logger log_{"notifications"};
};

FreedesktopNotifier::FreedesktopNotifier(asio::any_io_executor executor, Deliver deliver)
    : connection_(std::make_shared<Connection>(std::move(executor), std::move(deliver)))
{
}

FreedesktopNotifier::~FreedesktopNotifier()
{
    // The handler's copy keeps the connection alive until close() has run, after this notifier is
    // gone. Notifications posted earlier from the same thread are sent first, as the strand keeps
    // their order.
    asio::post(connection_->strand(), [connection = connection_] { connection->close(); });
}

void FreedesktopNotifier::notify(DesktopNotification notification)
{
    asio::post(connection_->strand(),
        [connection = connection_, notification = std::move(notification)]() mutable {
            connection->send(std::move(notification));
        });
}

} // namespace Platform::Desktop
