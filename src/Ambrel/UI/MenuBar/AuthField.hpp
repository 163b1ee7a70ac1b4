#pragma once

#include <QWidget>

class QLineEdit;
class QVariantAnimation;

namespace Ambrel::UI {

// How large the sign-in form draws.
enum class LoginFormLayout { Regular, Compact };

// A text field of the sign-in form: a borderless line edit with its title as placeholder (and
// accessible name), on a rounded surface outlined in the accent while it has the focus. A
// secure field hides what is typed.
class AuthField : public QWidget {
    Q_OBJECT
public:
    enum class Echo { Plain, Secure };

    AuthField(const QString& title, Echo echo, LoginFormLayout layout, QWidget* parent = nullptr);

    QLineEdit* edit() const { return edit_; }
    QString text() const;

signals:
    void textChanged(const QString& text);
    // Return was pressed in the field.
    void returnPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followFocus();

    QLineEdit* edit_;
    qreal radius_;
    // 0 without the focus, 1 with it; the outline eases between the two.
    QVariantAnimation* focusShift_;
    qreal focusShare_ = 0;
};

} // namespace Ambrel::UI
