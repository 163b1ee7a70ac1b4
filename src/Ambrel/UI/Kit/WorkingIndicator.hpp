#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;

namespace Foundation {
struct Date;
}

namespace Ambrel::UI {

class ElidedLabel;
class SparkMark;

// One line that shows work running: the spark mark (4 px larger than the font), the status
// text shortened in the middle when it does not fit, and the time elapsed since `since`,
// refreshed once a second from `now` while shown. Assistive technology reads it as one
// element, "text, elapsed".
class WorkingIndicator : public QWidget {
    Q_OBJECT
public:
    WorkingIndicator(const QString& text, Foundation::Date since, qreal fontSize,
                     std::function<Foundation::Date()> now, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setSince(Foundation::Date since);

    // Reads the clock and shows the elapsed time; the timer calls it each second.
    void tick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateAccessibleName();

    double sinceSeconds_; // since 1970; the date type stays out of this header
    std::function<Foundation::Date()> now_;
    SparkMark* mark_;
    ElidedLabel* text_;
    QLabel* elapsed_;
    QTimer ticks_;
};

} // namespace Ambrel::UI
