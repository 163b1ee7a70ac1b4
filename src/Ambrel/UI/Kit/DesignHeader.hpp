#pragma once

#include <QWidget>

#include <optional>
#include <string>

namespace Ambrel::UI {

// The title block of a screen or section: an optional accent icon tile, then the title at 25
// bold and, when not empty, the subtitle below it, wrapping as far as it needs. The row takes
// the full width with its content at the leading edge.
class DesignHeader : public QWidget {
    Q_OBJECT
public:
    DesignHeader(const QString& title, const QString& subtitle, std::optional<std::string> symbol = std::nullopt,
                 QWidget* parent = nullptr);
};

} // namespace Ambrel::UI
