/*
 * Shows a composer's attachments as a strip of tiles that follows the composer state. The strip
 * observes the state and, when the attachments change, hands the list to its keyed rows, which
 * make or update a tile per attachment. A tile's render decides between a chip and a thumbnail;
 * image bytes go to the worker and the picture comes back later to the same tile. Removal runs the
 * other way: a tile reports its id to the state, and the state's notice makes the strip render
 * again.
 */
#include "Ambrel/UI/Composer/AttachmentChips.hpp"

#include "Ambrel/UI/Kit/FileTypeIcon.hpp"
#include "Ambrel/UI/Kit/KeyedRows.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "Platform/AppDirectories.hpp"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace Ambrel::UI {

namespace {

constexpr int chipRadius = 8;
constexpr int thumbnailRadius = 12;
constexpr int removeButtonSize = 18;

// Plain text, since a label left to guess would show a file name such as "<b>x</b>" as markup.
QLabel* tileLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The black disc with a white cross of the remove button.
QPixmap removeGlyph(qreal ratio)
{
    // The pixmap is sized in device pixels and the ratio is set before painting, so at a ratio of
    // 2 it holds 36 by 36 pixels while the painter still works in 18 by 18.
    QPixmap glyph(QSize(removeButtonSize, removeButtonSize) * ratio);
    glyph.setDevicePixelRatio(ratio);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 64), 1));
    painter.setBrush(QColor(0, 0, 0, 191));
    // Inset by half a pixel, so the 1 px outline covers 0 to 18 and is not cut at the edge.
    painter.drawEllipse(QRectF(0.5, 0.5, removeButtonSize - 1, removeButtonSize - 1));
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(6.5, 6.5), QPointF(11.5, 11.5));
    painter.drawLine(QPointF(11.5, 6.5), QPointF(6.5, 11.5));
    return glyph;
}

// The thumbnail of an attachment's image bytes; none when they do not decode, or hold more
// than the composer ever keeps.
QImage thumbnailImage(const QByteArray& data, int size)
{
    if (static_cast<std::uintmax_t>(data.size()) > attachmentImageMaxFileBytes)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    // The size comes from the image's header, so a picture with huge dimensions is refused before
    // memory is taken for its pixels. One whose header gives no size is refused as well.
    const QSize full = reader.size();
    if (!full.isValid() || std::max(full.width(), full.height()) > 2 * attachmentImageMaxPixelSize)
        return {};
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    // The longer side becomes `size`: at 128, a picture of 4000 by 3000 turns into 128 by 96, and
    // a small one of 64 by 32 is enlarged to 128 by 64.
    return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// The labels take chipFace_ as their parent, so it must stay declared before them in the class.
// The remove button is created after the face and therefore stacks above it where the two overlap.
AttachmentTile::AttachmentTile(UIWorker& worker, std::function<void(const std::string&)> onRemove,
    std::function<void(const std::filesystem::path&)> onPreview)
    : worker_(worker)
    , onRemove_(std::move(onRemove))
    , onPreview_(std::move(onPreview))
    , chipFace_(new QWidget(this))
    , icon_(tileLabel(chipFace_))
    , name_(tileLabel(chipFace_))
    , folderWord_(tileLabel(chipFace_))
    , remove_(new QToolButton(this))
{
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(chipFace_);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    icon_->setFixedSize(18, 18);
    row->addWidget(icon_);
    name_->setFont(Theme::get().font(13));
    row->addWidget(name_);
    folderWord_->setText(QStringLiteral("Folder"));
    folderWord_->setFont(Theme::get().font(11.5));
    row->addWidget(folderWord_);
    // The face and its labels let the mouse through, so that a press and its release reach the
    // tile itself.
    chipFace_->setAttribute(Qt::WA_TransparentForMouseEvents);

    remove_->setToolTip(QStringLiteral("Remove"));
    remove_->setAccessibleName(QStringLiteral("Remove"));
    remove_->setAutoRaise(true);
    // The tile is the tab stop; from the keyboard, removal goes through the tile's own keys.
    remove_->setFocusPolicy(Qt::NoFocus);
    remove_->setFixedSize(removeButtonSize, removeButtonSize);
    remove_->setIconSize(QSize(removeButtonSize, removeButtonSize));
    remove_->setIcon(QIcon(removeGlyph(devicePixelRatioF())));
    remove_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    remove_->hide();
    connect(remove_, &QToolButton::clicked, this, &AttachmentTile::requestRemoval);
    // Colours are read from the theme in render, so a new appearance needs another pass. It passes
    // the tile's own attachment back in, and as the id is unchanged no new decode starts.
    connect(&Theme::get(), &Theme::appearanceChanged, this, [this] { render(attachment_); });
}

// The id stands for the image bytes: a second render with the same id keeps the picture, or the
// decode under way, and does not look at the bytes again.
void AttachmentTile::render(const ComposerAttachment& attachment)
{
    attachment_ = attachment;
    if (!attachment.image) {
        thumbnail_ = {};
        // With the id cleared, a decode still running for the former image fails the id check when
        // it lands.
        thumbnailOf_.clear();
        decoding_ = false;
    } else if (thumbnailOf_ != attachment.id) {
        decodeThumbnail();
    }
    name_->setText(shownName(attachment.name));
    folderWord_->setVisible(attachment.kind == ComposerAttachment::Kind::Folder);
    QPalette secondary = folderWord_->palette();
    secondary.setColor(QPalette::WindowText, Theme::get().color(Palette::secondary));
    folderWord_->setPalette(secondary);
    // A pasted picture has no file to take an icon from, and an image that falls back to a chip
    // shows just its name.
    const bool hasIcon = attachment.url && attachment.kind != ComposerAttachment::Kind::Image;
    icon_->setVisible(hasIcon);
    if (hasIcon) {
        const QIcon icon = fileTypeIcon(*attachment.url, attachment.kind == ComposerAttachment::Kind::Folder);
        icon_->setPixmap(icon.pixmap(18, 18));
    }
    // Comes after the texts, the icon and their visibility are set, because a chip's size is
    // measured from them.
    layOutFace();
    setAccessibleName(name_->text());
    const std::string tip
        = attachment.url ? Platform::AppDirectories::homeRelativePath(attachment.url->string()) : attachment.name;
    setPlainToolTip(*this, shownName(tip));
}

// Decoding takes the worker's pool: a large picture would hold the GUI thread.
void AttachmentTile::decodeThumbnail()
{
    thumbnail_ = {};
    // Set before the job starts, since its result is accepted by comparing against this id.
    thumbnailOf_ = attachment_.id;
    decoding_ = true;
    const auto& bytes = attachment_.image->data;
    // This constructor copies the bytes, so the job does not depend on the attachment staying as
    // it is.
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    worker_.run<QImage>(this, "attachment thumbnail " + attachment_.id,
        [data = std::move(data)] { return thumbnailImage(data, thumbnailSize); },
        [this, id = attachment_.id](QImage image) {
            // The tile may have moved on to another attachment, or to none, while the job ran; a
            // late picture must not replace what it shows now.
            if (id != thumbnailOf_)
                return;
            // Cleared for a failed decode too: with no thumbnail and nothing pending, layOutFace
            // then turns the empty face into a chip.
            decoding_ = false;
            if (!image.isNull())
                thumbnail_ = QPixmap::fromImage(image);
            layOutFace();
        });
}

// A chip, or the thumbnail's face, empty while it is decoded.
void AttachmentTile::layOutFace()
{
    const bool chip = thumbnail_.isNull() && !decoding_;
    chipFace_->setVisible(chip);
    // A thumbnail's face is 128 by 128 and the tile 135 by 135, with the face 7 px down. The
    // button then sits at x 117, y 0, and reaches 7 px past the face at the top and the right.
    const QSize face = chip ? chipFace_->sizeHint() : QSize(thumbnailSize, thumbnailSize);
    chipFace_->setGeometry(QRect(QPoint(0, buttonOverhang), face));
    setFixedSize(face + QSize(buttonOverhang, buttonOverhang));
    remove_->move(width() - removeButtonSize, 0);
    update();
}

QRect AttachmentTile::faceRect() const
{
    // Undoes the sum in layOutFace, so both must use the same overhang: a tile of 135 by 135 gives
    // a face of 128 by 128 at (0, 7).
    return QRect(0, buttonOverhang, width() - buttonOverhang, height() - buttonOverhang);
}

void AttachmentTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same test as in layOutFace; if they differed, the painted shape would not match the size
    // laid out.
    const bool chip = thumbnail_.isNull() && !decoding_;
    const qreal radius = chip ? chipRadius : thumbnailRadius;
    const QRectF face = QRectF(faceRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(face, radius, radius);
    painter.fillPath(shape, Theme::get().color(chip ? Palette::surface : Palette::background));
    if (!thumbnail_.isNull()) {
        painter.save();
        painter.setClipPath(shape);
        const QRect target(QPoint(), thumbnail_.size() / thumbnail_.devicePixelRatio());
        // Centres a picture that does not fill the square: one of 128 by 96 moves down 23 px,
        // which leaves 16 px of background above and below it.
        painter.drawPixmap(target.translated(faceRect().center() - target.center()), thumbnail_);
        // The clip ends here because the outline straddles the path and would lose its outer half.
        painter.restore();
    }
    painter.setPen(QPen(Theme::get().color(hasFocus() ? Palette::accent : Palette::border), 1));
    painter.drawPath(shape);
}

void AttachmentTile::setHovering(bool hovering)
{
    hovering_ = hovering;
    // Called on focus changes as well, with hovering_ unchanged, so that leaving with the pointer
    // does not hide the button of a focused tile.
    remove_->setVisible(hovering_ || hasFocus());
}

void AttachmentTile::enterEvent(QEnterEvent*) { setHovering(true); }
void AttachmentTile::leaveEvent(QEvent*) { setHovering(false); }

void AttachmentTile::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    setHovering(hovering_);
    update();
}

void AttachmentTile::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    setHovering(hovering_);
    update();
}

// The id is read when the queued call runs. If the tile is destroyed first, Qt drops the call.
void AttachmentTile::requestRemoval()
{
    // Removing drops this tile; it must not go while its own event is being delivered.
    QMetaObject::invokeMethod(this, [this] { onRemove_(attachment_.id); }, Qt::QueuedConnection);
}

// Does nothing for an attachment without a file, such as a pasted picture.
void AttachmentTile::preview()
{
    if (attachment_.url && onPreview_)
        onPreview_(*attachment_.url);
}

void AttachmentTile::mouseReleaseEvent(QMouseEvent* event)
{
    // The press grabs the mouse, so the release may come from outside; letting go off the face
    // cancels the click, and the room kept for the button does not count as face.
    if (event->button() == Qt::LeftButton && faceRect().contains(event->position().toPoint()))
        preview();
}

void AttachmentTile::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace: requestRemoval(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: preview(); return;
    default: QWidget::keyPressEvent(event);
    }
}

AttachmentChips::AttachmentChips(ComposerState& state, UIWorker& worker, std::function<void(const std::filesystem::path&)> onPreview,
    QWidget* parent)
    : QScrollArea(parent)
    , state_(state)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setAccessibleName(QStringLiteral("Attachments"));
    auto* strip = new QWidget;
    strip->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    // The tiles keep room above for their remove buttons; the strip adds the rest.
    row->setContentsMargins(0, 8 - AttachmentTile::buttonOverhang, 8 - AttachmentTile::buttonOverhang, 0);
    // Each tile already has 7 px of its own at the top and the right. Adding 1 px of margin and 3
    // px of spacing makes 8 px around the strip and 10 px between faces.
    row->setSpacing(10 - AttachmentTile::buttonOverhang);
    row->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    setWidget(strip);
    // Rows are keyed by attachment id. The tiles keep a reference to the worker, which must
    // outlive them.
    tiles_ = std::make_unique<KeyedRows<AttachmentTile>>(
        *row, [](const ComposerAttachment& attachment) { return attachment.id; },
        [this, &worker, onPreview](const ComposerAttachment&) {
            return new AttachmentTile(worker, [this](const std::string& id) { state_.removeAttachment(id); }, onPreview);
        });
    token_ = state_.observe([this](ComposerField field) {
        if (field == ComposerField::Attachments)
            render();
    });
    render();
}

AttachmentChips::~AttachmentChips()
{
    // The observer holds `this`, so it must be withdrawn before the strip goes. The state must
    // still exist at this point.
    state_.forget(token_);
}

AttachmentTile* AttachmentChips::tile(const std::string& id) const
{
    return tiles_->row(id);
}

void AttachmentChips::render()
{
    tiles_->render(state_.attachments());
    // New tiles show now, not when the layout would show them later: the height counts them.
    for (const auto& key : tiles_->keys())
        tiles_->row(key)->show();
    const bool any = !state_.attachments().empty();
    // Both scroll bars are off, so the height has to fit the tiles; without attachments the strip
    // folds to nothing.
    setFixedHeight(any ? widget()->sizeHint().height() : 0);
}

} // namespace Ambrel::UI
