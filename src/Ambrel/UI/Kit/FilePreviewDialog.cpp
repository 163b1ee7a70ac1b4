/*
 * Reads a file on the worker into a plain value, then builds the one widget that suits what was
 * found. The constructor puts up a loading line and queues read; its result comes back to
 * showContent, which replaces that line with a picture, a text view or a single line of words.
 * read touches no widget and no member, so it can run while the dialog is in use or already gone.
 */
#include "Ambrel/UI/Kit/FilePreviewDialog.hpp"

#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UIModels/Kit/FormatByteCount.hpp"

#include <QDialogButtonBox>
#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

namespace Ambrel::UI {

namespace {

// Bounds the decoded picture, not the file, since a small compressed file can unpack to a huge
// one. At 4 bytes a pixel, 10000 x 10000 takes about 381 MB and passes, while 12000 x 12000 takes
// about 549 MB and is refused.
constexpr int imageAllocationMegabytes = 512;
constexpr QSize shownImageLimit(1000, 760);

QString nameOf(const std::filesystem::path& file) { return QString::fromStdString(file.filename().string()); }

// The buffer needs a non-const array but is opened read-only, so the bytes are unchanged when read
// goes on to try them as text.
std::optional<QImage> readImage(QByteArray& bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Turns the picture as its metadata says before it is returned, so showContent measures the
    // width and height as they will be seen.
    reader.setAutoTransform(true);
    reader.setAllocationLimit(imageAllocationMegabytes);
    if (!reader.canRead())
        return std::nullopt;
    // canRead only looks at the start of the data. A damaged picture or one over the allocation
    // limit fails here with a null image, and the caller then tries text.
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

// Valid UTF-8 without NUL bytes: text a person can read.
std::optional<QString> readText(const QByteArray& bytes)
{
    // NUL is valid UTF-8, so the decoder would let it through; it has to be looked for separately.
    if (bytes.size() > FilePreviewDialog::maxTextBytes || bytes.contains('\0'))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode works lazily: the conversion to QString does the decoding, and hasError tells
    // something only after it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

FilePreviewDialog::Content FilePreviewDialog::read(const std::filesystem::path& file)
{
    std::error_code error;
    // An empty Content has the kind Missing, so a path that is gone or isn't a regular file ends
    // there.
    if (!std::filesystem::is_regular_file(file, error))
        return {};
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
    // On failure file_size returns the largest unsigned value, which must not get into
    // content.size.
    if (error)
        return {};
    Content content;
    content.size = size;
    // Read only as a regular file and only when small enough to show: the file may have been
    // swapped for a FIFO since.
    auto bytes = size <= std::max(maxImageBytes, maxTextBytes) ? UIWorker::readRegularFile(file, std::max(maxImageBytes, maxTextBytes))
                                                               : std::nullopt;
    if (!bytes) {
        content.kind = Content::Kind::Summary;
        return content;
    }
    // Pictures are tried first, so a format that is also text, such as XPM, shows as a picture
    // when Qt can read it. A text of 3,000,000 bytes fails here, is over the text limit below, and
    // ends as a summary.
    if (size <= maxImageBytes) {
        if (auto image = readImage(*bytes)) {
            content.kind = Content::Kind::Image;
            content.image = std::move(*image);
            return content;
        }
    }
    if (size <= maxTextBytes) {
        if (auto text = readText(*bytes)) {
            content.kind = Content::Kind::Text;
            content.text = std::move(*text);
            return content;
        }
    }
    content.kind = Content::Kind::Summary;
    return content;
}

FilePreviewDialog* FilePreviewDialog::present(UIContext& context, QWidget* parent, const std::filesystem::path& file)
{
    auto* dialog = new FilePreviewDialog(context, parent, file);
    // The dialog deletes itself on closing; a caller must not delete it or keep the pointer past
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

FilePreviewDialog::FilePreviewDialog(UIContext& context, QWidget* parent, const std::filesystem::path& file)
    : Sheet(parent)
    , file_(file)
{
    setObjectName(QStringLiteral("filePreview"));
    setWindowTitle(nameOf(file));
    setAccessibleName(nameOf(file));
    auto* column = new QVBoxLayout(this);
    body_ = new QVBoxLayout;
    auto* loading = plainLabel(tr("Loading…"), 13);
    body_->addWidget(loading);
    column->addLayout(body_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    // Each dialog its own key: a second preview must not make the first one's reading stale.
    const std::string key = "file-preview " + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    // The closure holds its own copy of the path, as the reading may outlast the dialog.
    context.worker.run<Content>(this, key, [file] { return read(file); },
        [this](Content content) { showContent(content); });
}

void FilePreviewDialog::showContent(const Content& content)
{
    // takeAt hands over the layout item but not the widget in it, so both are deleted.
    while (auto* item = body_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    switch (content.kind) {
    case Content::Kind::Image: {
        auto* picture = new QLabel;
        picture->setObjectName(QStringLiteral("previewImage"));
        picture->setAccessibleName(nameOf(file_));
        QImage shown = content.image;
        // Pictures are only ever shrunk, and keep their shape: 4000 x 3000 becomes 1000 x 750, and
        // 1500 x 3000 becomes 380 x 760.
        if (shown.width() > shownImageLimit.width() || shown.height() > shownImageLimit.height())
            shown = shown.scaled(shownImageLimit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // QPixmap belongs to the GUI thread, which is why read carries a QImage and the conversion
        // waits until here.
        picture->setPixmap(QPixmap::fromImage(shown));
        picture->setAlignment(Qt::AlignCenter);
        body_->addWidget(picture);
        return;
    }
    case Content::Kind::Text: {
        auto* text = new QPlainTextEdit;
        text->setObjectName(QStringLiteral("previewText"));
        text->setAccessibleName(nameOf(file_));
        text->setReadOnly(true);
        text->setFont(Theme::get().mono());
        text->setPlainText(content.text);
        text->setMinimumSize(640, 420);
        body_->addWidget(text);
        return;
    }
    case Content::Kind::Summary: {
        auto* summary = plainLabel(
            nameOf(file_) + " · " + QString::fromStdString(formatByteCount(content.size)), 13);
        summary->setObjectName(QStringLiteral("previewSummary"));
        body_->addWidget(summary);
        return;
    }
    case Content::Kind::Missing: {
        auto* missing = plainLabel(tr("The file is no longer there."), 13);
        missing->setObjectName(QStringLiteral("previewSummary"));
        body_->addWidget(missing);
        return;
    }
    }
}

} // namespace Ambrel::UI
