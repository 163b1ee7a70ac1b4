#pragma once

#include <QImage>
#include <QWidget>

namespace Ambrel::UI {

// A text as a QR code that fills the widget, its modules kept sharp at any size. The image is
// made once per text; a text the encoder refuses leaves the widget empty.
class QRCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QRCodeView(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }

    // The code of the text's UTF-8 bytes at level M, ten pixels a module; null when the encoder
    // gives none.
    static QImage qrImage(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QImage image_;
};

} // namespace Ambrel::UI
