#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <vector>

namespace Ambrel::UI {

// One question to the desktop portal's file chooser (org.freedesktop.portal.FileChooser) for
// files or folders: the desktop's own chooser, modal over the window named. Only a portal of
// version 3 or later can choose folders; without a fitting one (no bus, no portal, an older one,
// no answer within a moment, a refused call) the asker hears so before anything shows, and
// chooses another way.
class FileChooserPortal : public QObject {
    Q_OBJECT
public:
    // Files whose names match one of `patterns` ("*.tvm"), offered under `name`.
    struct Filter {
        QString name;
        QStringList patterns;
    };
    struct Question {
        QString title;
        QString acceptLabel;
        std::filesystem::path start;
        // The portal's handle of the window to be modal over ("x11:1a00004"), or empty.
        QString parentWindow;
        bool several = false;
        // Files rather than folders, offered through `filters` (the first chosen at first).
        bool files = false;
        std::vector<Filter> filters;
    };

    // `answered` gets the items chosen, none for a cancel; `unavailable` runs instead when no
    // portal can ask. Neither runs once `receiver` has gone.
    static void choose(const QDBusConnection& bus, Question question, QObject* receiver,
        std::function<void(const std::vector<std::filesystem::path>&)> answered, std::function<void()> unavailable);

    // The portal's handle of a top-level window on X11; empty elsewhere.
    static QString windowHandle(const class QWidget* window);

private slots:
    void response(uint code, const QVariantMap& results);

private:
    FileChooserPortal(const QDBusConnection& bus, QObject* receiver);
    void ask(const Question& question);
    void listen(const QString& requestPath);
    void end();

    QDBusConnection bus_;
    QString requestPath_;
    std::function<void(const std::vector<std::filesystem::path>&)> answered_;
    std::function<void()> unavailable_;
};

} // namespace Ambrel::UI
