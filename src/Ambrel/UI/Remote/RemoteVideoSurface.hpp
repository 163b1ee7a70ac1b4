#pragma once

#include "Ambrel/UIModels/Remote/RemoteVideoInput.hpp"
#include "Platform/Desktop/H264Decoder.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Ambrel::UI {

class GuiGate;
template <typename T>
class LatestSlot;

// Shows the newest picture of a remote screen, letterboxed on black, and turns the mouse,
// wheel and keys used on it into the Proxy's input events. Pointer positions are mapped
// through the picture's aspect-fit rectangle, moves are sent only while a button is held, and
// keys go by their physical position. Whether an event is used is the session's business: the
// surface sends every one. It takes focus by a click, and while it has it every key, Tab and
// shortcuts included, goes to the remote screen.
class RemoteVideoSurface : public QWidget {
    Q_OBJECT
public:
    using Send = std::function<void(const AmbrelProtocol::InputEvent&)>;
    using Picture = Platform::Desktop::VideoPicture;
    using Bounds = Platform::Desktop::PictureBounds;

    explicit RemoteVideoSurface(Send send, QWidget* parent = nullptr);
    ~RemoteVideoSurface() override;

    // Any thread: keeps the picture for the next paint, replacing one not painted yet.
    std::function<void(Picture)> pictureSink() const;
    // The remote stream's size in pixels, which pointer positions are mapped through.
    void setVideoSize(std::int64_t width, std::int64_t height);
    // Hears the size, in device pixels, that pictures should be decoded at: the picture's
    // aspect-fit rectangle, after each resize and change of the stream's size.
    void setBoundsHandler(std::function<void(Bounds)> handler);
    bool hasPicture() const { return picture_.has_value(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void takePicture();
    void sendKey(const QKeyEvent& event, bool down);
    QRectF pictureRect() const;
    RemoteVideoInput::Point mapped(QPointF point) const;
    void tellBounds();

    Send send_;
    std::shared_ptr<GuiGate> gate_;
    std::shared_ptr<LatestSlot<Picture>> slot_;
    std::optional<Picture> picture_;
    std::int64_t videoWidth_ = 16;
    std::int64_t videoHeight_ = 9;
    // Buttons whose press was sent, and buttons whose press only activated the window.
    Qt::MouseButtons held_;
    Qt::MouseButtons swallowed_;
    RemoteKeyboard keyboard_;
    std::function<void(Bounds)> boundsHandler_;
    std::optional<Bounds> bounds_;
};

} // namespace Ambrel::UI
