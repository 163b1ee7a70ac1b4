/*
 * Shows one tool step as a header line that opens to its detail text, output and diffs, with an
 * optional picture button beside it. render redraws the header for each changed model, drops the
 * old details and builds new ones if the step is open; toggle builds them on first opening and
 * afterwards just reveals or hides them. The open state lives in ExpansionState under the step's
 * id. Thumbnails take a separate path: findThumbnail has the worker read and shrink the file, and
 * the result callback sets the button's icon.
 */
#include "Ambrel/UI/Chat/WorkStepRowView.hpp"

#include "Ambrel/UI/Chat/Disclosure.hpp"
#include "Ambrel/UI/Chat/PatchView.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SparkMark.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UIModels/Chat/ExpansionState.hpp"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <system_error>

namespace Ambrel::UI {

namespace {

constexpr int thumbnailPixels = 120;
constexpr int stepThumbnailSide = 34;
constexpr int outputMaxHeight = 260;
// In megabytes, the unit QImageReader uses; a picture that would need more memory to decode is
// refused.
constexpr int stepAllocationLimit = 64;
// The largest picture file a step's thumbnail is made from.
constexpr std::int64_t stepThumbnailSourceBytes = 50'000'000;

// Draws the picture cropped to a rounded square, or a plain surface tile when the image is null,
// so a file that exists but cannot be decoded still gets a button face.
QIcon thumbnailIcon(const QImage& image)
{
    QPixmap face(stepThumbnailSide, stepThumbnailSide);
    face.fill(Qt::transparent);
    QPainter painter(&face);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the one-pixel border on whole pixels: the outline runs from 0.5 to
    // 33.5 in a 34-pixel square, so its stroke is neither blurred nor cut off.
    shape.addRoundedRect(QRectF(0.5, 0.5, stepThumbnailSide - 1, stepThumbnailSide - 1), 6, 6);
    painter.setClipPath(shape);
    if (image.isNull()) {
        painter.fillPath(shape, Theme::get().color(Palette::surface));
    } else {
        // Expanding fills the square and lets the longer side spill over. A 120 by 60 image
        // becomes 68 by 34 and is drawn at x = (34 - 68) / 2 = -17, which shows its middle.
        auto filled = image.scaled(stepThumbnailSide, stepThumbnailSide, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(QPointF((stepThumbnailSide - filled.width()) / 2.0, (stepThumbnailSide - filled.height()) / 2.0), filled);
    }
    // The clip follows the middle of the border line, so leaving it on would cut away the outer
    // half of the stroke.
    painter.setClipping(false);
    painter.setPen(QPen(Theme::get().color(Palette::border), 1));
    painter.drawPath(shape);
    return QIcon(face);
}

} // namespace

WorkStepRowView::WorkStepRowView(UIContext& context, ExpansionState& expansion, std::string id, Preview onPreview,
    QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , expansion_(expansion)
    , id_(std::move(id))
    , onPreview_(std::move(onPreview))
{
    setObjectName(QStringLiteral("workStep"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* line = new QHBoxLayout;
    line->setContentsMargins(14, 0, 14, 0);
    line->setSpacing(8);
    header_ = new QPushButton;
    header_->setObjectName(QStringLiteral("workStepHeader"));
    header_->setFlat(true);
    header_->setCheckable(true);
    header_->setMinimumHeight(44);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    headerLine_ = new QHBoxLayout(header_);
    headerLine_->setContentsMargins(0, 0, 0, 0);
    headerLine_->setSpacing(7);
    status_ = new ElidedLabel;
    status_->setObjectName(QStringLiteral("workStepStatus"));
    status_->setFont(Theme::get().font(14));
    setInk(*status_, Palette::secondary);
    headerLine_->addWidget(status_, 0);
    additions_ = plainLabel({}, 12.5);
    additions_->setFont(Theme::get().mono());
    setInk(*additions_, Palette::success);
    headerLine_->addWidget(additions_);
    deletions_ = plainLabel({}, 12.5);
    deletions_->setFont(Theme::get().mono());
    setInk(*deletions_, Palette::danger);
    headerLine_->addWidget(deletions_);
    chevron_ = new DisclosureChevron;
    headerLine_->addWidget(chevron_);
    headerLine_->addStretch(1);
    line->addWidget(header_, 1);

    thumbnail_ = new QToolButton;
    thumbnail_->setObjectName(QStringLiteral("workStepPreview"));
    thumbnail_->setToolTip(tr("Preview"));
    thumbnail_->setAccessibleName(tr("Preview"));
    thumbnail_->setAutoRaise(true);
    thumbnail_->setFixedSize(stepThumbnailSide, stepThumbnailSide);
    thumbnail_->setIconSize(QSize(stepThumbnailSide, stepThumbnailSide));
    thumbnail_->hide();
    // The button sits beside the header, not inside it, so a click on the picture does not also
    // open or close the step.
    line->addWidget(thumbnail_);
    column->addLayout(line);

    connect(header_, &QPushButton::clicked, this, &WorkStepRowView::toggle);
    connect(thumbnail_, &QToolButton::clicked, this, [this] {
        // The candidate is read at click time, so the connection made once here follows later
        // renders.
        if (shown_ && shown_->previewCandidate && onPreview_)
            onPreview_(*shown_->previewCandidate);
    });
}

bool WorkStepRowView::isOpen() const { return expansion_.isOpen(id_); }

void WorkStepRowView::render(const Model& model)
{
    if (shown_ == model)
        return;
    // Compared before shown_ is replaced. A step whose output grows but whose picture stays the
    // same thus does not load the file again.
    const bool previewChanged = !shown_ || shown_->previewCandidate != model.previewCandidate;
    shown_ = model;
    renderHeader(model);
    // Details belong to the old model, so they go even when the step is closed; the next toggle
    // sees the null pointer and builds fresh ones.
    if (details_) {
        delete details_;
        details_ = nullptr;
    }
    if (isOpen()) {
        buildDetails();
        details_->show();
    }
    chevron_->setOpen(isOpen());
    header_->setChecked(isOpen());
    if (previewChanged)
        findThumbnail();
}

void WorkStepRowView::renderHeader(const Model& model)
{
    // Deleting a widget also takes it out of its layout, so the new mark can go in at index 0,
    // ahead of the status text.
    delete mark_;
    mark_ = nullptr;
    switch (model.mark) {
    case Model::Mark::Working:
        mark_ = new SparkMark(14);
        break;
    case Model::Mark::Failed: {
        auto* failed = new QLabel;
        setSymbolPixmap(*failed, "exclamationmark.circle", Palette::danger, 12);
        markDecorative(failed);
        mark_ = failed;
        break;
    }
    case Model::Mark::None:
        break;
    }
    if (mark_)
        headerLine_->insertWidget(0, mark_);
    status_->setText(QString::fromStdString(model.statusText));
    additions_->setVisible(model.counts.has_value());
    deletions_->setVisible(model.counts.has_value());
    if (model.counts) {
        additions_->setText(QString::fromStdString(model.counts->additions));
        deletions_->setText(QString::fromStdString(model.counts->deletions));
    }
    // The button has no text of its own, so its accessible name repeats what the child labels
    // show. Status "Edit" with counts "+3" and "-1" on a failed step reads "Edit +3 -1, failed".
    QString name = QString::fromStdString(model.statusText);
    if (model.counts)
        name += " " + QString::fromStdString(model.counts->additions) + " " + QString::fromStdString(model.counts->deletions);
    if (model.mark == Model::Mark::Failed)
        name += ", " + tr("failed");
    header_->setAccessibleName(name);
}

// Needs shown_ set and details_ null, because it overwrites the pointer. render deletes the old
// widget first, and toggle calls this just when there is none.
void WorkStepRowView::buildDetails()
{
    details_ = new QWidget;
    details_->setObjectName(QStringLiteral("workStepDetails"));
    auto* column = new QVBoxLayout(details_);
    column->setContentsMargins(14, 0, 14, 12);
    column->setSpacing(8);
    auto* detail = new WrapLabel(shownLines(shown_->detail));
    detail->setObjectName(QStringLiteral("workStepDetail"));
    detail->setFont(Theme::get().mono(12));
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(detail);
    if (shown_->output) {
        auto* output = new QLabel(shownLines(*shown_->output));
        output->setObjectName(QStringLiteral("workStepOutput"));
        // Tool output may look like markup; plain text format shows it literally instead of
        // letting QLabel detect rich text.
        output->setTextFormat(Qt::PlainText);
        output->setFont(Theme::get().mono(12));
        output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        output->setContentsMargins(10, 10, 10, 10);
        output->setAutoFillBackground(true);
        QPalette palette = output->palette();
        palette.setColor(QPalette::Window, Theme::get().color(Palette::surface));
        output->setPalette(palette);
        auto* box = new QScrollArea;
        box->setWidget(output);
        box->setFrameShape(QFrame::NoFrame);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Equal maximum and minimum fix the box to the text's height, up to the cap: output 100
        // pixels high gets a box of 100, output 900 high one of 260, and the rest is reached by
        // scrolling without visible bars.
        box->setMaximumHeight(std::min(outputMaxHeight, output->sizeHint().height()));
        box->setMinimumHeight(std::min(outputMaxHeight, output->sizeHint().height()));
        column->addWidget(box);
    }
    for (const auto& diff : shown_->diffs)
        column->addWidget(new PatchView(diff));
    // The constructor installs a QVBoxLayout on this widget, so the cast holds. Appending puts the
    // details below the header line.
    static_cast<QVBoxLayout*>(layout())->addWidget(details_);
}

void WorkStepRowView::toggle()
{
    const bool open = !isOpen();
    expansion_.setOpen(id_, open);
    chevron_->setOpen(open);
    header_->setChecked(open);
    if (open && !details_)
        buildDetails();
    if (details_)
        setRevealed(*details_, open);
}

WorkStepRowView::Thumbnail WorkStepRowView::loadThumbnail(const std::filesystem::path& file)
{
    // Only a regular file of a sane size is read: an agent may name a FIFO or a device.
    auto bytes = UIWorker::readRegularFile(file, stepThumbnailSourceBytes);
    if (!bytes)
        return {};
    // The buffer reads from bytes without copying it, so bytes must outlive both the buffer and
    // the reader.
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(stepAllocationLimit);
    const QSize size = reader.size();
    // Scaling while decoding avoids holding the full picture: 4000 by 3000 is read as 120 by 90.
    // Since the bound is a square, it makes no difference that the size is taken before any
    // rotation from the file is applied.
    if (size.isValid() && std::max(size.width(), size.height()) > thumbnailPixels)
        reader.setScaledSize(size.scaled(thumbnailPixels, thumbnailPixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // Catches pictures whose size was not known before reading and which therefore came out at
    // full size.
    if (!image.isNull() && std::max(image.width(), image.height()) > thumbnailPixels)
        image = image.scaled(thumbnailPixels, thumbnailPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // True means the file was read, even if decoding failed and the image is null.
    return {true, image};
}

void WorkStepRowView::findThumbnail()
{
    // Hidden at once, so the previous picture cannot stand for the new candidate while its file is
    // being loaded.
    thumbnail_->hide();
    if (!shown_->previewCandidate) {
        // Makes any run still going for an earlier candidate stale.
        context_.worker.run<Thumbnail>(this, "step-thumbnail:" + id_, [] { return Thumbnail{}; }, [](Thumbnail) {});
        return;
    }
    // The path is copied into the work, which must not touch this row's model, as a later render
    // may replace it meanwhile. Both runs use the same key, built from the step's id, so a newer
    // request takes the place of an older one.
    context_.worker.run<Thumbnail>(this, "step-thumbnail:" + id_,
        [file = *shown_->previewCandidate] { return loadThumbnail(file); },
        [this](Thumbnail found) {
            thumbnail_->setVisible(found.exists);
            // The icon is made here and not in loadThumbnail, because it draws on a QPixmap and
            // reads theme colors; the worker hands over a plain QImage.
            thumbnail_->setIcon(thumbnailIcon(found.image));
        });
}

} // namespace Ambrel::UI
