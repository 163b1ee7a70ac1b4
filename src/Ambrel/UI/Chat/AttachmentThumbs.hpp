#pragma once

#include "AmbrelProtocol/ToolCallItem.hpp"

#include <QWidget>

#include <vector>

class QHBoxLayout;

namespace Ambrel::UI {

class UIWorker;

// The attachments of a user message in a row: a 52 × 52 picture for one whose thumbnail
// decodes, else its name with "doc" on a capsule. Thumbnails decode on the worker; until one
// lands, and when it does not decode, the name shows.
class AttachmentThumbs : public QWidget {
    Q_OBJECT
public:
    AttachmentThumbs(UIWorker& worker, QWidget* parent = nullptr);

    void render(const std::vector<AmbrelProtocol::Attachment>& attachments);

    // The picture of base64 image bytes cropped to fill a square `side` wide; null when the
    // text is not base64 or the bytes are no image. Any thread.
    static QImage decodeThumbnail(const std::string& base64, int side);

private:
    QWidget* nameChip(const AmbrelProtocol::Attachment& attachment);

    UIWorker& worker_;
    QHBoxLayout* row_;
    std::vector<AmbrelProtocol::Attachment> shown_;
};

} // namespace Ambrel::UI
