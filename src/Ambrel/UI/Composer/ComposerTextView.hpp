#pragma once

#include "Ambrel/UIModels/Composer/ComposerDocument.hpp"

#include <QTextCharFormat>
#include <QTextEdit>

#include <filesystem>
#include <functional>

namespace Ambrel::UI {

class ComposerState;
class MentionChipObject;

// The composer's editing surface: the prompt text with its mention chips. Return sends, Shift
// or Alt+Return adds a line; while suggestions show, Up, Down, Tab, Return and Escape work the
// list. Pasted or dropped files and images become attachments, other pastes plain text. A
// click on a chip previews its file. It asks for a height between 22 and 220 px through the
// state's editorHeight. GUI thread.
class ComposerTextView : public QTextEdit, public ComposerDocument {
    Q_OBJECT

public:
    struct HeightLimit {
        double lower = 22;
        double upper = 220;
    };

    explicit ComposerTextView(ComposerState* state, QWidget* parent = nullptr);
    ~ComposerTextView() override;

    // Edits for another composer from now on; the old one keeps its reference to this view.
    void setState(ComposerState* state);
    ComposerState* state() const { return state_; }
    void setOnSubmit(std::function<void()> onSubmit) { onSubmit_ = std::move(onSubmit); }
    void setOnPreview(std::function<void(const std::filesystem::path&)> onPreview) { onPreview_ = std::move(onPreview); }
    void setHeightLimit(HeightLimit limit) { heightLimit_ = limit; }

    // Makes attachments of what the clipboard data holds: existing local files, else one
    // image (PNG, then TIFF, then other image types), else decoded image data. False when it
    // held none of these, or none was taken.
    bool pasteAttachments(const QMimeData* data);
    // Reports the fitting height to the state.
    void updateHeight();

    std::u16string text() const override;
    ComposerContent content() const override;
    TextRange selection() const override;
    void replace(TextRange range, const ComposerContent& content) override;
    void setContent(const ComposerContent& content) override;
    void focus() override;
    std::optional<double> fittingHeight() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void contentsEdited();
    void caretMoved();
    void insertRuns(QTextCursor& cursor, const ComposerContent& content);
    // The chip whose glyph is under the point of the viewport, if any.
    MentionChipRef chipAt(QPoint viewportPoint) const;

    ComposerState* state_ = nullptr;
    std::function<void()> onSubmit_;
    std::function<void(const std::filesystem::path&)> onPreview_;
    HeightLimit heightLimit_;
    MentionChipObject* chips_;
    QTextCharFormat plainFormat_;
    // True while the state changes the text: its own edits need no report back.
    bool applying_ = false;
    bool mouseSelecting_ = false;
    bool composing_ = false;
};

} // namespace Ambrel::UI
