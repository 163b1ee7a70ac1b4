#pragma once

#include <QIcon>

#include <filesystem>

namespace Ambrel::UI {

// The icon of a file's type as its name tells it (shared-mime-info's globs), from the icon
// theme: the file is never opened or looked at, so a slow disk or a FIFO costs nothing. Icons
// are kept per type. GUI thread only.
QIcon fileTypeIcon(const std::filesystem::path& file, bool isDirectory);

} // namespace Ambrel::UI
