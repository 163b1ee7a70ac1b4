/*
 * Turns a text into a QR image once per change and paints that image stretched over the widget.
 * setText fills image_ through qrImage and asks for a repaint; paintEvent only draws what is
 * there, so resizing never runs the encoder.
 */
#include "Ambrel/UI/MenuBar/QRCodeView.hpp"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace Ambrel::UI {

namespace {

constexpr int moduleScale = 10;

struct CodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

QRCodeView::QRCodeView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("qrCode"));
    setAccessibleName(QStringLiteral("QR code"));
}

void QRCodeView::setText(const QString& text)
{
    if (text == text_ && !text_.isEmpty())
        return;
    text_ = text;
    image_ = qrImage(text);
    update();
}

QImage QRCodeView::qrImage(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // The byte count is passed along, so a zero byte inside the text does not end it. Version 0
    // lets the library pick the smallest symbol that fits.
    const std::unique_ptr<QRcode, CodeFree> code(
        QRcode_encodeData(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code)
        return {};
    const int width = code->width;
    QImage image(width * moduleScale, width * moduleScale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Bit 0 of a byte is set for a dark module, rows laid end to end: at width 21, module x 2, y 1
    // is byte 23 and starts at pixel (20, 10).
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (code->data[y * width + x] & 1)
                painter.fillRect(x * moduleScale, y * moduleScale, moduleScale, moduleScale, Qt::black);
    return image;
}

void QRCodeView::paintEvent(QPaintEvent*)
{
    if (image_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), image_);
}

} // namespace Ambrel::UI
