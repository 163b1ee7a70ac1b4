#pragma once

#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace Ambrel::UI {

// The desktop portal's colour-scheme setting (0 no preference, 1 dark, 2 light), read without
// blocking and followed while the program runs. Without a portal it stays absent.
class AppearancePortal : public QObject {
    Q_OBJECT
public:
    explicit AppearancePortal(QObject* parent = nullptr);

    std::optional<int> colorScheme() const { return colorScheme_; }

signals:
    void colorSchemeChanged();

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void read();
    void take(const QVariant& value);
    std::optional<int> colorScheme_;
};

} // namespace Ambrel::UI
