#pragma once

#include "Ambrel/UIModels/Composer/ComposerAttachment.hpp"

#include <QScrollArea>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

class QLabel;
class QToolButton;

namespace Ambrel::UI {

class ComposerState;
class UIWorker;
template <typename Row>
class KeyedRows;

// One attachment: an image as a 128 px thumbnail, decoded on the worker's pool while an empty
// face of that size stands in, or as a chip when it cannot be decoded; a file or folder as a
// small chip. A click
// previews its file; while the pointer rests on it (or it has the focus) a "Remove" button
// shows at its top right corner. Delete removes it from the keyboard, Return or Space previews.
class AttachmentTile : public QWidget {
    Q_OBJECT

public:
    using Model = ComposerAttachment;
    static constexpr int thumbnailSize = 128;
    // Room around the face for the remove button, which pokes out by this much.
    static constexpr int buttonOverhang = 7;

    AttachmentTile(UIWorker& worker, std::function<void(const std::string& id)> onRemove,
        std::function<void(const std::filesystem::path&)> onPreview);

    void render(const ComposerAttachment& attachment);
    // The face, without the room kept for the button.
    QRect faceRect() const;
    QToolButton* removeButton() const { return remove_; }
    bool showsThumbnail() const { return !thumbnail_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void preview();
    void requestRemoval();
    void setHovering(bool hovering);
    void decodeThumbnail();
    void layOutFace();

    UIWorker& worker_;
    ComposerAttachment attachment_;
    // The attachment whose thumbnail is shown or being decoded.
    std::string thumbnailOf_;
    bool decoding_ = false;
    std::function<void(const std::string&)> onRemove_;
    std::function<void(const std::filesystem::path&)> onPreview_;
    QPixmap thumbnail_;
    QWidget* chipFace_;
    QLabel* icon_;
    QLabel* name_;
    QLabel* folderWord_;
    QToolButton* remove_;
    bool hovering_ = false;
};

// The row of a composer's attachments, one tile each in list order, following the state.
class AttachmentChips : public QScrollArea {
    Q_OBJECT

public:
    AttachmentChips(ComposerState& state, UIWorker& worker, std::function<void(const std::filesystem::path&)> onPreview,
        QWidget* parent = nullptr);
    ~AttachmentChips() override;

    AttachmentTile* tile(const std::string& id) const;

private:
    void render();

    ComposerState& state_;
    std::unique_ptr<KeyedRows<AttachmentTile>> tiles_;
    int token_;
};

} // namespace Ambrel::UI
