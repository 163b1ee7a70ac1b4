/*
 * Shows attachments in a row, first as name chips and then as pictures where a thumbnail can be
 * decoded. render rebuilds the row when the list changes and gives the worker one decodeThumbnail
 * job for each attachment that has a thumbnail. The job's result replaces the chip with a rounded
 * picture; a null image leaves the chip, so the name still shows.
 */
#include "Ambrel/UI/Chat/AttachmentThumbs.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace Ambrel::UI {

namespace {

constexpr int attachmentSide = 52;
// A thumbnail is small; anything that would need more is no thumbnail.
constexpr int attachmentAllocationLimit = 16;

// Draws through a rounded clip onto a transparent pixmap, which leaves the corners clear. Pixmaps
// belong to the GUI thread, so the worker's job returns a QImage and the rounding waits for the
// result.
QPixmap roundedPicture(const QImage& image, qreal radius)
{
    QPixmap result(image.size());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(result.rect()), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, image);
    return result;
}

} // namespace

AttachmentThumbs::AttachmentThumbs(UIWorker& worker, QWidget* parent)
    : QWidget(parent)
    , worker_(worker)
    , row_(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("attachmentThumbs"));
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(6);
}

QImage AttachmentThumbs::decodeThumbnail(const std::string& base64, int side)
{
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64));
    if (!decoded)
        return {};
    QBuffer buffer(&*decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The limit is in megabytes. An image that needs more fails to read and comes back null, like
    // one that is damaged.
    reader.setAllocationLimit(attachmentAllocationLimit);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // The shorter side is scaled to fit and the longer one cut evenly at both ends. With a side of
    // 52, a 200 × 100 image becomes 104 × 52, and the copy starts at x = (104 - 52) / 2 = 26 and y
    // = 0.
    image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

void AttachmentThumbs::render(const std::vector<AmbrelProtocol::Attachment>& attachments)
{
    // An equal list keeps the pictures already decoded, with no return to the chips and no new
    // jobs.
    if (attachments == shown_)
        return;
    shown_ = attachments;
    // The stretch at the end is an item without a widget, so the first delete gets a null pointer
    // and does nothing.
    while (auto* item = row_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& attachment : attachments) {
        // Each chip holds its attachment's place from the start, so the pictures keep the list's
        // order whichever job finishes first.
        auto* chip = nameChip(attachment);
        row_->addWidget(chip);
        if (!attachment.thumbnail)
            continue;
        // This object's address is part of the key, so two rows that show the same attachment use
        // different keys.
        const auto key = "thumbnail:" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ":" + attachment.id;
        worker_.run<QImage>(chip, key, [base64 = *attachment.thumbnail] { return decodeThumbnail(base64, attachmentSide); },
            [this, chip, name = attachment.name](QImage image) {
                if (image.isNull())
                    return;
                auto* picture = new QLabel;
                picture->setObjectName(QStringLiteral("attachmentPicture"));
                picture->setFixedSize(attachmentSide, attachmentSide);
                picture->setPixmap(roundedPicture(image, 8));
                picture->setAccessibleName(shownName(name));
                row_->replaceWidget(chip, picture);
                // replaceWidget does not delete the chip, which would otherwise stay on as a child
                // of this widget.
                chip->deleteLater();
            });
    }
    row_->addStretch(0);
}

QWidget* AttachmentThumbs::nameChip(const AmbrelProtocol::Attachment& attachment)
{
    auto* chip = new CardFrame(11, Palette::surface, std::nullopt);
    chip->setObjectName(QStringLiteral("attachmentName"));
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(4);
    auto* icon = new QLabel;
    setSymbolPixmap(*icon, "doc", Palette::ink, 12);
    markDecorative(icon);
    layout->addWidget(icon);
    auto* name = plainLabel(shownName(attachment.name), 12);
    layout->addWidget(name);
    chip->setAccessibleName(name->text());
    return chip;
}

} // namespace Ambrel::UI
