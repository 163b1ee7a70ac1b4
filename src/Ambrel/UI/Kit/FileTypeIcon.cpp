/*
 * Finds a file's icon by taking its MIME type from the name, then looking that type up in a cache
 * and, failing that, in the icon theme.
 */
#include "Ambrel/UI/Kit/FileTypeIcon.hpp"

#include <QHash>
#include <QMimeDatabase>

namespace Ambrel::UI {

QIcon fileTypeIcon(const std::filesystem::path& file, bool isDirectory)
{
    // Never destroyed: icons must not outlive the application's icon loader at exit.
    static auto& icons = *new QHash<QString, QIcon>;
    static const QMimeDatabase database;
    // A name that matches no pattern gives an empty list, and value(0, ...) then supplies the
    // general binary type.
    const QMimeType type = isDirectory
        ? database.mimeTypeForName(QStringLiteral("inode/directory"))
        : database.mimeTypesForFileName(QString::fromStdString(file.filename().string())).value(0,
              database.mimeTypeForName(QStringLiteral("application/octet-stream")));
    const QString name = type.isValid() ? type.name() : QStringLiteral("application/octet-stream");
    if (auto found = icons.constFind(name); found != icons.constEnd())
        return *found;
    const QIcon fallback = QIcon::fromTheme(isDirectory ? QStringLiteral("folder") : QStringLiteral("text-x-generic"));
    // Tried in order: the type's own icon, its generic icon, then the plain folder or text icon.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
    icons.insert(name, icon);
    return icon;
}

} // namespace Ambrel::UI
