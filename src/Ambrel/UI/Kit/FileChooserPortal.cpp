/*
 * Asks the desktop portal over D-Bus for files or folders, one short-lived object per question.
 * Control runs in asynchronous steps: the portal's version is read, OpenFile is called, and the
 * choice arrives later as a Response signal on a request object. A portal that is absent, too old
 * or failing leads to the unavailable callback, and a Response to the answered one. The object
 * listens on the request path before it calls OpenFile, and ends itself after reporting.
 */
#include "Ambrel/UI/Kit/FileChooserPortal.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QUrl>
#include <QWidget>

namespace Ambrel::UI {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString fileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString request = QStringLiteral("org.freedesktop.portal.Request");
// The first version whose OpenFile takes "directory".
constexpr uint foldersSince = 3;
// A portal that does not answer its version at once is taken as none: the bus's own timeout
// would leave the user 25 s without a chooser.
constexpr int versionTimeoutMs = 2000;

// The request's object path as the portal makes it from our bus name and the token we give, so
// that we listen before the portal can answer.
QString expectedRequestPath(const QDBusConnection& bus, const QString& token)
{
    // The leading colon of the unique name is dropped and its dots become underscores: ":1.42"
    // with token "ambrel7" gives "/org/freedesktop/portal/desktop/request/1_42/ambrel7".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// OpenFile's "filters", a(sa(us)): each pattern a glob (0).
struct FilterPattern {
    uint kind = 0;
    QString pattern;
};
struct FilterEntry {
    QString name;
    QList<FilterPattern> patterns;
};

// The order of the fields written here is the D-Bus signature (us); reading must take them in the
// same order.
QDBusArgument& operator<<(QDBusArgument& argument, const FilterPattern& pattern)
{
    argument.beginStructure();
    argument << pattern.kind << pattern.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FilterPattern& pattern)
{
    argument.beginStructure();
    argument >> pattern.kind >> pattern.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const FilterEntry& entry)
{
    argument.beginStructure();
    argument << entry.name << entry.patterns;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FilterEntry& entry)
{
    argument.beginStructure();
    argument >> entry.name >> entry.patterns;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace Ambrel::UI

// The macro specialises a Qt template, so it stands at global scope, and ahead of the code below
// that puts these types into a QVariant.
Q_DECLARE_METATYPE(Ambrel::UI::FilterPattern)
Q_DECLARE_METATYPE(Ambrel::UI::FilterEntry)

namespace Ambrel::UI {

namespace {

// A filter named "Images" with the pattern "*.png" becomes the entry ("Images", [(0, "*.png")]).
QVariant filtersArgument(const std::vector<FileChooserPortal::Filter>& filters)
{
    // Qt D-Bus can marshal these types only once they are registered; the static runs that a
    // single time, before the first list is sent.
    static const bool registered = [] {
        qDBusRegisterMetaType<FilterPattern>();
        qDBusRegisterMetaType<QList<FilterPattern>>();
        qDBusRegisterMetaType<FilterEntry>();
        qDBusRegisterMetaType<QList<FilterEntry>>();
        return true;
    }();
    (void)registered;
    QList<FilterEntry> entries;
    for (const auto& filter : filters) {
        FilterEntry entry{filter.name, {}};
        for (const QString& pattern : filter.patterns)
            entry.patterns.append({0, pattern});
        entries.append(entry);
    }
    return QVariant::fromValue(entries);
}

// The portal takes a folder as bytes that include the closing zero. QByteArray does not count its
// own hidden terminator, so one is appended: "/tmp" is sent as 5 bytes.
QByteArray nulTerminated(const std::filesystem::path& path)
{
    QByteArray bytes = QByteArray::fromStdString(path.string());
    bytes.append('\0');
    return bytes;
}

} // namespace

FileChooserPortal::FileChooserPortal(const QDBusConnection& bus, QObject* receiver)
    : QObject(receiver)
    , bus_(bus)
{
}

// An X11 window is named by its id in hexadecimal, so id 255 gives "x11:ff". On other platforms,
// or without a window, the handle is empty and the dialog has no parent.
QString FileChooserPortal::windowHandle(const QWidget* window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    return QStringLiteral("x11:") + QString::number(quintptr(window->window()->winId()), 16);
}

void FileChooserPortal::choose(const QDBusConnection& bus, Question question, QObject* receiver,
    std::function<void(const std::vector<std::filesystem::path>&)> answered, std::function<void()> unavailable)
{
    // Without a bus the callback runs before choose returns; the later outcomes arrive from the
    // event loop.
    if (!bus.isConnected()) {
        unavailable();
        return;
    }
    // The receiver owns the object, so destroying it during a question also drops the pending
    // watchers and callbacks.
    auto* portal = new FileChooserPortal(bus, receiver);
    portal->answered_ = std::move(answered);
    portal->unavailable_ = std::move(unavailable);
    auto version = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    version << fileChooser << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(portal->bus_.asyncCall(version, versionTimeoutMs), portal);
    connect(watcher, &QDBusPendingCallWatcher::finished, portal,
        [portal, question = std::move(question)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *finished;
            // Files need only OpenFile itself, there since the first version.
            const uint needed = question.files ? 1 : foldersSince;
            // Version 2 serves a question for files but not one for folders. A version that cannot
            // be read as a number counts as 0 and fails both.
            if (reply.isError() || reply.value().variant().toUInt() < needed) {
                portal->unavailable_();
                portal->end();
                return;
            }
            portal->ask(question);
        });
}

void FileChooserPortal::ask(const Question& question)
{
    const QString token = QStringLiteral("ambrel%1").arg(QRandomGenerator::global()->generate());
    // Listening has to come before the call: a Response sent ahead of OpenFile's reply would
    // otherwise be lost.
    listen(expectedRequestPath(bus_, token));
    QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("accept_label"), question.acceptLabel},
        {QStringLiteral("modal"), true},
        {QStringLiteral("multiple"), question.several},
        {QStringLiteral("directory"), !question.files},
    };
    if (question.files && !question.filters.empty())
        options.insert(QStringLiteral("filters"), filtersArgument(question.filters));
    if (!question.start.empty())
        options.insert(QStringLiteral("current_folder"), nulTerminated(question.start));
    auto open = QDBusMessage::createMethodCall(portalService, portalPath, fileChooser, QStringLiteral("OpenFile"));
    open << question.parentWindow << question.title << options;
    // The reply carries only the request's path, or an error; the user's choice comes through
    // response().
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(open), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *finished;
        if (reply.isError()) {
            unavailable_();
            end();
            return;
        }
        // A portal older than the token's rule names the request its own way.
        if (reply.value().path() != requestPath_)
            listen(reply.value().path());
    });
}

// Moves the subscription to another path, leaving the old one first so that a single request is
// heard at a time.
void FileChooserPortal::listen(const QString& requestPath)
{
    if (!requestPath_.isEmpty())
        bus_.disconnect(portalService, requestPath_, request, QStringLiteral("Response"), this,
            SLOT(response(uint, QVariantMap)));
    requestPath_ = requestPath;
    bus_.connect(portalService, requestPath_, request, QStringLiteral("Response"), this,
        SLOT(response(uint, QVariantMap)));
}

// 0 is a choice; 1 a cancel; 2 an ending of another kind, told as a cancel since the portal has
// shown its own word for it.
void FileChooserPortal::response(uint code, const QVariantMap& results)
{
    // URIs that are not local files are skipped, so even a code of 0 can report an empty list,
    // which the caller receives just like a cancel.
    std::vector<std::filesystem::path> items;
    if (code == 0)
        for (const QString& uri : results.value(QStringLiteral("uris")).toStringList())
            if (const QUrl url(uri); url.isLocalFile())
                items.emplace_back(url.toLocalFile().toStdString());
    answered_(items);
    end();
}

// Unsubscribing at once keeps a further Response from reaching the callbacks before the deletion.
// The deletion itself waits for the event loop, because the object's own slot or a handler using
// it is still running.
void FileChooserPortal::end()
{
    if (!requestPath_.isEmpty())
        bus_.disconnect(portalService, requestPath_, request, QStringLiteral("Response"), this,
            SLOT(response(uint, QVariantMap)));
    deleteLater();
}

} // namespace Ambrel::UI
