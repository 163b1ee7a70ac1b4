#pragma once

#include <QWidget>

#include <string>

class QLabel;

namespace Ambrel::UI {

// The placeholder of an empty list or pane: a large muted symbol over a title and a
// description, centred in the space it is given.
class ContentUnavailableView : public QWidget {
    Q_OBJECT
public:
    ContentUnavailableView(std::string symbol, const QString& title, const QString& description,
        QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;

private:
    QLabel* title_;
};

} // namespace Ambrel::UI
