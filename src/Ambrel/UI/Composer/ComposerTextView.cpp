/*
 * Edits a prompt in a text document where a mention is one object character that carries its chip
 * in its format. Edits, caret moves and new heights are reported to the composer state, except
 * that applying_ silences the first two while replace writes content. While suggestions show, the
 * keys that accept, dismiss or move among them go to the state before the editor sees them. Pasted
 * and dropped files, and pasted images, are offered to the state as attachments before text is
 * considered.
 */
#include "Ambrel/UI/Composer/ComposerTextView.hpp"

#include "Ambrel/UI/Composer/MentionChipObject.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace Ambrel::UI {

namespace {

constexpr qreal editorFontSize = 15;
constexpr int editorInset = 2;
const QString pastedImageName = QStringLiteral("Pasted image");

// Line and paragraph separators as the line feeds they stand for.
QString withLineFeeds(QString text)
{
    // Each replacement swaps one UTF-16 unit for another, so offsets into the result are still
    // document positions.
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

// With existingOnly off, the disk is not touched: drags ask this on every move and need to know
// only whether local files are offered.
std::vector<std::filesystem::path> localFiles(const QMimeData* data, bool existingOnly)
{
    std::vector<std::filesystem::path> files;
    if (!data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (!existingOnly || QFileInfo::exists(path))
            files.emplace_back(path.toStdString());
    }
    return files;
}

// A name the database does not know is no image. The ancestors catch types derived from an image
// type whose own name lacks the prefix.
bool isImageType(const QString& name)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(name);
    if (!type.isValid())
        return false;
    if (type.name().startsWith(QStringLiteral("image/")))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(),
        [](const QString& ancestor) { return ancestor.startsWith(QStringLiteral("image/")); });
}

// The image types of the data in the order they are tried: PNG, TIFF, then the others.
QStringList imageCandidates(const QMimeData* data)
{
    QStringList candidates;
    const QStringList formats = data->formats();
    // Order matters because pasteAttachments stops at the first type the state accepts.
    for (const QString& preferred : {QStringLiteral("image/png"), QStringLiteral("image/tiff")})
        if (formats.contains(preferred))
            candidates << preferred;
    for (const QString& format : formats)
        if (!candidates.contains(format) && isImageType(format))
            candidates << format;
    return candidates;
}

// A view that owns nothing: the byte array must live until the callee has finished with the span.
std::span<const std::uint8_t> bytesOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

} // namespace

ComposerTextView::ComposerTextView(ComposerState* state, QWidget* parent)
    : QTextEdit(parent)
    , chips_(new MentionChipObject(this))
{
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Tab goes on to the next control unless suggestions show.
    setTabChangesFocus(true);
    setAccessibleName(QStringLiteral("Prompt"));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    viewport()->setAutoFillBackground(false);
    // This inset lies outside the document, so fittingHeight has to add it twice.
    setViewportMargins(0, editorInset, 0, editorInset);
    document()->setDocumentMargin(0);
    plainFormat_.setFont(Theme::get().font(editorFontSize));
    document()->setDefaultFont(Theme::get().font(editorFontSize));
    setCurrentCharFormat(plainFormat_);
    // Without a handler for this object type the layout could neither measure nor draw the chips.
    document()->documentLayout()->registerHandler(MentionChipObject::objectType, chips_);
    connect(document(), &QTextDocument::contentsChanged, this, &ComposerTextView::contentsEdited);
    connect(this, &QTextEdit::cursorPositionChanged, this, &ComposerTextView::caretMoved);
    // Last, because attaching measures the height, which depends on the font and margins set
    // above.
    setState(state);
}

ComposerTextView::~ComposerTextView()
{
    if (state_)
        state_->detach(this);
}

// A null state is allowed: the view can still be edited but reports nothing.
void ComposerTextView::setState(ComposerState* state)
{
    if (state_ == state)
        return;
    state_ = state;
    if (state_) {
        state_->attach(this);
        updateHeight();
    }
}

// The document

std::u16string ComposerTextView::text() const
{
    // The raw text keeps a chip as its single object character and non-breaking spaces as they
    // are.
    return withLineFeeds(document()->toRawText()).toStdU16String();
}

// Walks the blocks and their fragments and joins neighbouring text into one run. A line "a", chip,
// "b" followed by a line "c" gives the runs "a", the chip and "b\nc".
ComposerContent ComposerTextView::content() const
{
    ComposerContent runs;
    auto appendText = [&runs](const QString& text) {
        if (text.isEmpty())
            return;
        if (runs.empty() || runs.back().chip)
            runs.push_back(ComposerRun::plain({}));
        runs.back().text += withLineFeeds(text).toStdU16String();
    };
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Fragments do not hold the break between blocks, so it is put back before each block but
        // the first.
        if (block != document()->begin())
            appendText(QStringLiteral("\n"));
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment piece = fragment.fragment();
            if (auto chip = MentionChipObject::chipOf(piece.charFormat())) {
                // Neighbouring characters with equal formats form one fragment, so the same chip
                // twice in a row can arrive as a piece of length 2 and must still give two runs.
                for (int index = 0; index < piece.length(); ++index)
                    runs.push_back(ComposerRun::of(chip));
            } else {
                appendText(piece.text());
            }
        }
    }
    return runs;
}

TextRange ComposerTextView::selection() const
{
    const QTextCursor cursor = textCursor();
    // The start is the lower end whichever way the user selected, and a bare caret gives length 0.
    // Both count document positions, as text() does.
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

void ComposerTextView::insertRuns(QTextCursor& cursor, const ComposerContent& content)
{
    for (const auto& run : content) {
        if (run.chip)
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), MentionChipObject::format(run.chip));
        else
            cursor.insertText(QString::fromStdU16String(run.text), plainFormat_);
    }
}

void ComposerTextView::replace(TextRange range, const ComposerContent& content)
{
    // Keeps contentsEdited and caretMoved from reporting this write to the state as if the user
    // had typed it.
    applying_ = true;
    QTextCursor cursor(document());
    // The count includes the final paragraph separator, so the last caret position is one less. In
    // "abc" the count is 4, and a range at 2 of length 9 selects from 2 to 3.
    cursor.setPosition(std::clamp(range.location, 0, document()->characterCount() - 1));
    cursor.setPosition(std::clamp(range.location + range.length, 0, document()->characterCount() - 1),
        QTextCursor::KeepAnchor);
    // Makes the removal and the insertion a single step to undo.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    insertRuns(cursor, content);
    cursor.endEditBlock();
    setTextCursor(cursor);
    // The caret may now stand right after a chip, whose format the next typed character would
    // take.
    setCurrentCharFormat(plainFormat_);
    applying_ = false;
}

void ComposerTextView::setContent(const ComposerContent& content)
{
    replace({0, document()->characterCount() - 1}, content);
}

void ComposerTextView::focus()
{
    if (window() && window()->isVisible())
        setFocus(Qt::OtherFocusReason);
}

std::optional<double> ComposerTextView::fittingHeight()
{
    auto* layout = document()->documentLayout();
    if (!layout)
        return std::nullopt;
    // Laid out at the width it shows, which the edit may not have applied yet.
    if (viewport()->width() > 0)
        document()->setTextWidth(viewport()->width());
    // Rounded up so the last line is not cut: a document of 40.3 px wants 45 with the insets.
    // Beyond the upper limit the text scrolls instead.
    const double wanted = std::ceil(layout->documentSize().height() + 2 * editorInset);
    return std::clamp(wanted, heightLimit_.lower, heightLimit_.upper);
}

void ComposerTextView::updateHeight()
{
    if (!state_)
        return;
    if (auto height = fittingHeight())
        state_->setEditorHeight(*height);
}

QSize ComposerTextView::sizeHint() const
{
    // Reads back the height that updateHeight stored in the state, so the layout and the state
    // agree on one value.
    const double height = state_ ? state_->editorHeight() : heightLimit_.lower;
    return {QTextEdit::sizeHint().width(), int(height)};
}

QSize ComposerTextView::minimumSizeHint() const
{
    return {QTextEdit::minimumSizeHint().width(), int(heightLimit_.lower)};
}

void ComposerTextView::contentsEdited()
{
    if (applying_)
        return;
    // Text typed right after a chip must not take the chip's format.
    if (MentionChipObject::chipOf(currentCharFormat()))
        setCurrentCharFormat(plainFormat_);
    if (state_)
        state_->textDidChange();
}

void ComposerTextView::caretMoved()
{
    // Done even while applying_ is set, since a caret beside a chip picks up its format however it
    // got there.
    if (MentionChipObject::chipOf(currentCharFormat()))
        setCurrentCharFormat(plainFormat_);
    // During a mouse selection the caret moves constantly; mouseReleaseEvent updates the trigger
    // once at the end.
    if (applying_ || mouseSelecting_ || !state_)
        return;
    state_->updateTrigger();
}

void ComposerTextView::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    // A new width wraps the lines differently and so can change the height.
    updateHeight();
}

// Keys

bool ComposerTextView::focusNextPrevChild(bool next)
{
    // Tab accepts a suggestion while the list shows.
    if (state_ && !state_->suggestions().empty())
        return false;
    return QTextEdit::focusNextPrevChild(next);
}

void ComposerTextView::keyPressEvent(QKeyEvent* event)
{
    const bool listShows = state_ && !state_->suggestions().empty();
    const int key = event->key();
    // The order decides: an open list takes Return first, then Shift or Alt makes a line break,
    // then a running composition gets the key, and only then is the prompt submitted.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (listShows) {
            state_->acceptSuggestion();
        } else if (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) {
            // The text cursor turns the line feed into a new block, which content() reads back as
            // one line feed.
            textCursor().insertText(QStringLiteral("\n"), plainFormat_);
        } else if (composing_) {
            // This Return belongs to the input method; submitting here would send half-composed
            // text.
            QTextEdit::keyPressEvent(event);
        } else if (onSubmit_) {
            onSubmit_();
        }
        // Return ends here even without a submit handler, so on its own it adds no line break.
        return;
    }
    if (listShows) {
        switch (key) {
        case Qt::Key_Tab: state_->acceptSuggestion(); return;
        case Qt::Key_Escape: state_->dismissSuggestions(); return;
        case Qt::Key_Down: state_->moveSelection(1); return;
        case Qt::Key_Up: state_->moveSelection(-1); return;
        // Other keys go on to the editor, so typing continues while the list shows.
        default: break;
        }
    }
    QTextEdit::keyPressEvent(event);
}

void ComposerTextView::inputMethodEvent(QInputMethodEvent* event)
{
    // An empty preedit string means the composition was committed or cancelled.
    composing_ = !event->preeditString().isEmpty();
    QTextEdit::inputMethodEvent(event);
}

// Paste and drop

bool ComposerTextView::pasteAttachments(const QMimeData* data)
{
    // Tries existing files, then encoded image types, then a decoded image. False means nothing
    // was taken, and insertFromMimeData goes on to the text.
    if (isReadOnly() || !state_ || !data)
        return false;
    // Links to files that no longer exist are passed over, so they do not block the images or text
    // that came with them.
    if (auto files = localFiles(data, true); !files.empty()) {
        state_->addFiles(std::move(files));
        return true;
    }
    for (const QString& type : imageCandidates(data))
        if (state_->addImage(bytesOf(data->data(type)), pastedImageName.toStdString()))
            return true;
    // Some sources offer a picture only as an image object; it is encoded as PNG because the state
    // takes bytes.
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        QByteArray png;
        QBuffer buffer(&png);
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
            return state_->addImage(bytesOf(png), pastedImageName.toStdString());
    }
    return false;
}

bool ComposerTextView::canInsertFromMimeData(const QMimeData* source) const
{
    // Looks only at what is offered and decodes nothing, so a yes here does not promise that the
    // paste will add something.
    return !localFiles(source, false).empty() || source->hasImage() || !imageCandidates(source).isEmpty()
        || QTextEdit::canInsertFromMimeData(source);
}

void ComposerTextView::insertFromMimeData(const QMimeData* source)
{
    if (pasteAttachments(source))
        return;
    if (!source->hasText())
        return;
    // A chip's character without its chip would be an unknown object.
    QString text = source->text();
    text.remove(QChar::ObjectReplacementCharacter);
    // Inserted in the plain format, so pasted text takes neither its source's style nor that of a
    // chip beside the caret.
    textCursor().insertText(text, plainFormat_);
}

void ComposerTextView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!localFiles(event->mimeData(), false).empty()) {
        event->acceptProposedAction();
        return;
    }
    QTextEdit::dragEnterEvent(event);
}

void ComposerTextView::dragMoveEvent(QDragMoveEvent* event)
{
    // Has to accept like dragEnterEvent does: Qt delivers the drop only if the last move was
    // accepted.
    if (!localFiles(event->mimeData(), false).empty()) {
        event->acceptProposedAction();
        return;
    }
    QTextEdit::dragMoveEvent(event);
}

void ComposerTextView::dropEvent(QDropEvent* event)
{
    auto files = localFiles(event->mimeData(), false);
    if (files.empty()) {
        // Drags without local files, such as text, reach insertFromMimeData through the base
        // class.
        QTextEdit::dropEvent(event);
        return;
    }
    // The state skips what does not exist; the drop counts as done either way.
    if (state_)
        state_->addFiles(std::move(files));
    event->acceptProposedAction();
}

// Clicks

MentionChipRef ComposerTextView::chipAt(QPoint viewportPoint) const
{
    // The layout works in document coordinates, so the scrolled distance is added first.
    const QPointF documentPoint = viewportPoint
        + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int position = document()->documentLayout()->hitTest(documentPoint, Qt::FuzzyHit);
    // The hit is a caret position beside the character: a chip at index 4 gives 4 on its left half
    // and 5 on its right, so both neighbours are tried.
    for (int candidate : {position, position - 1}) {
        if (candidate < 0 || candidate >= document()->characterCount() - 1)
            continue;
        QTextCursor cursor(document());
        // A cursor's format is that of the character before it, hence one past the candidate.
        cursor.setPosition(candidate + 1);
        const auto chip = MentionChipObject::chipOf(cursor.charFormat());
        if (!chip || document()->characterAt(candidate) != QChar::ObjectReplacementCharacter)
            continue;
        QTextCursor before(document());
        before.setPosition(candidate);
        const QRect left = cursorRect(before);
        const QSizeF size = MentionChipObject::sizeFor(MentionChipObject::nameOf(*chip));
        // The box is built up from the bottom of the line, in viewport coordinates like the point.
        // With a bottom of 29 and a chip 20 high it starts at 10 and runs to 33, 4 px below the
        // line.
        const QRect glyph(left.x(), left.bottom() + 1 - int(size.height()), int(size.width()), int(size.height()) + 4);
        // A fuzzy hit also finds a chip from the blank space beyond it, so the point must lie
        // inside the box.
        if (glyph.contains(viewportPoint))
            return chip;
    }
    return nullptr;
}

void ComposerTextView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (auto chip = chipAt(event->position().toPoint())) {
            if (onPreview_)
                onPreview_(chip->url);
            event->accept();
            // A press on a chip stops here: the caret stays where it is and no selection begins.
            return;
        }
        // Set before the base class moves the caret, so that caretMoved already holds back its
        // update.
        mouseSelecting_ = true;
    }
    QTextEdit::mousePressEvent(event);
}

void ComposerTextView::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class goes first, so the selection is final when the state looks at it.
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && mouseSelecting_) {
        mouseSelecting_ = false;
        if (state_)
            state_->updateTrigger();
    }
}

} // namespace Ambrel::UI
