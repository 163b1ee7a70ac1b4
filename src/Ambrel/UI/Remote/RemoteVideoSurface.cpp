/*
 * Carries pictures in one direction and input in the other between a remote session and a widget.
 * A producer calls the function from pictureSink, which puts the picture in slot_; the slot's
 * callback posts takePicture through gate_, and the next paint draws what it took. Mouse, wheel
 * and key handlers turn Qt events into InputEvent values and pass them straight to send_. The
 * stream size drives the painted rectangle, pointer mapping and the decode size reported by
 * tellBounds, so setVideoSize has to follow the stream.
 */
#include "Ambrel/UI/Remote/RemoteVideoSurface.hpp"

#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Ambrel/UIModels/Shell/MirrorMailbox.hpp"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace Ambrel::UI {

using AmbrelProtocol::InputEvent;

namespace {

// Middle, side and other buttons give nullopt, and the press and release handlers then return
// before touching held_.
std::optional<InputEvent::Button> remoteButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return InputEvent::Button::Left;
    case Qt::RightButton:
        return InputEvent::Button::Right;
    default:
        return std::nullopt;
    }
}

// The braces fill Modifiers by position: shift, control, alt, meta. On macOS Qt by default reports
// Command as ControlModifier and Control as MetaModifier.
RemoteVideoInput::Modifiers modifiersOf(Qt::KeyboardModifiers modifiers)
{
    return {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
        modifiers.testFlag(Qt::AltModifier), modifiers.testFlag(Qt::MetaModifier)};
}

} // namespace

RemoteVideoSurface::RemoteVideoSurface(Send send, QWidget* parent)
    : QWidget(parent)
    , send_(std::move(send))
    , gate_(std::make_shared<GuiGate>(this))
{
    slot_ = std::make_shared<LatestSlot<Picture>>([gate = gate_, surface = this] {
        gate->post([surface] { surface->takePicture(); });
    });
    setObjectName(QStringLiteral("remoteVideoSurface"));
    setAccessibleName(QStringLiteral("Remote screen"));
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

RemoteVideoSurface::~RemoteVideoSurface()
{
    // The posted closure holds a bare surface pointer, and sinks handed out earlier can outlive
    // the widget, so the gate is closed before the members go.
    gate_->close();
}

std::function<void(RemoteVideoSurface::Picture)> RemoteVideoSurface::pictureSink() const
{
    // Captures the shared slot rather than this, so a copy of the sink stays callable after the
    // surface is destroyed.
    return [slot = slot_](Picture picture) { slot->put(std::move(picture)); };
}

void RemoteVideoSurface::takePicture()
{
    auto taken = slot_->take();
    // An empty slot leaves the current picture in place, for instance when an earlier queued call
    // already took the newest one.
    if (!taken)
        return;
    picture_ = std::move(taken);
    update();
}

void RemoteVideoSurface::setVideoSize(std::int64_t width, std::int64_t height)
{
    if (width == videoWidth_ && height == videoHeight_)
        return;
    videoWidth_ = width;
    videoHeight_ = height;
    update();
    tellBounds();
}

void RemoteVideoSurface::setBoundsHandler(std::function<void(Bounds)> handler)
{
    boundsHandler_ = std::move(handler);
    // Forgetting the last report makes tellBounds call the new handler even when the size has not
    // changed since the old one heard it.
    bounds_.reset();
    tellBounds();
}

QRectF RemoteVideoSurface::pictureRect() const
{
    // At least 1, so a zero size cannot divide by zero. An 800 by 600 widget with a 1920 by 1080
    // stream scales by min(0.417, 0.556), draws 800 by 450 and leaves 75 above and below.
    const double videoWidth = double(std::max<std::int64_t>(videoWidth_, 1));
    const double videoHeight = double(std::max<std::int64_t>(videoHeight_, 1));
    const double scale = std::min(width() / videoWidth, height() / videoHeight);
    const QSizeF drawn(videoWidth * scale, videoHeight * scale);
    return QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
}

RemoteVideoInput::Point RemoteVideoSurface::mapped(QPointF point) const
{
    return RemoteVideoInput::normalizedPoint(width(), height(), {videoWidth_, videoHeight_}, {point.x(), point.y()});
}

void RemoteVideoSurface::tellBounds()
{
    if (!boundsHandler_ || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    const Bounds available{int(width() * ratio), int(height() * ratio)};
    const Bounds fitted = Platform::Desktop::H264Decoder::aspectFit(
        int(std::max<std::int64_t>(videoWidth_, 1)), int(std::max<std::int64_t>(videoHeight_, 1)), available);
    // An empty bounds_ equals no value, so the first result is reported; later ones go out only
    // when they differ.
    if (bounds_ == fitted)
        return;
    bounds_ = fitted;
    boundsHandler_(fitted);
}

bool RemoteVideoSurface::event(QEvent* event)
{
    // Shortcuts and focus moves belong to the remote screen while the surface has the keys.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // QWidget::event would use Tab and Backtab to move the focus before keyPressEvent saw
        // them.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void RemoteVideoSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // WA_OpaquePaintEvent stops Qt from erasing the background, so the whole rectangle must be
    // painted here, picture or not.
    painter.fillRect(rect(), Qt::black);
    if (!picture_ || !picture_->bytes)
        return;
    // QImage wraps these bytes without copying them; picture_ keeps them alive during the draw.
    const QImage image(picture_->bytes->data(), picture_->width, picture_->height, picture_->stride,
        QImage::Format_RGB32);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), image);
}

void RemoteVideoSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    tellBounds();
}

void RemoteVideoSurface::mousePressEvent(QMouseEvent* event)
{
    const auto button = remoteButton(event->button());
    if (!button)
        return;
    // The click that brings the window forward is the desktop's, not the remote screen's.
    if (!window()->isActiveWindow()) {
        // held_ is left alone, so the matching release is not sent either.
        swallowed_ |= event->button();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    held_ |= event->button();
    const auto at = mapped(event->position());
    send_(InputEvent{InputEvent::Down{at.x, at.y, *button}});
}

void RemoteVideoSurface::mouseReleaseEvent(QMouseEvent* event)
{
    const auto button = remoteButton(event->button());
    if (!button)
        return;
    swallowed_ &= ~event->button();
    // An Up goes out only for a button whose Down was sent.
    if (!held_.testFlag(event->button()))
        return;
    held_ &= ~event->button();
    const auto at = mapped(event->position());
    send_(InputEvent{InputEvent::Up{at.x, at.y, *button}});
}

void RemoteVideoSurface::mouseMoveEvent(QMouseEvent* event)
{
    if (held_ == Qt::NoButton)
        return;
    const auto at = mapped(event->position());
    send_(InputEvent{InputEvent::Move{at.x, at.y}});
}

void RemoteVideoSurface::wheelEvent(QWheelEvent* event)
{
    const auto at = mapped(event->position());
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    const auto deltas = RemoteVideoInput::scrollDeltas({double(pixels.x()), double(pixels.y())},
        {double(angle.x()), double(angle.y())});
    send_(InputEvent{InputEvent::Scroll{at.x, at.y, deltas.dx, deltas.dy}});
    event->accept();
}

void RemoteVideoSurface::keyPressEvent(QKeyEvent* event)
{
    sendKey(*event, true);
    event->accept();
}

void RemoteVideoSurface::keyReleaseEvent(QKeyEvent* event)
{
    // A held key repeats as presses alone, as the Proxy's keyboard would.
    if (!event->isAutoRepeat())
        sendKey(*event, false);
    event->accept();
}

void RemoteVideoSurface::sendKey(const QKeyEvent& event, bool down)
{
    if (const auto key = keyboard_.key(event.nativeScanCode(), down, modifiersOf(event.modifiers())))
        send_(*key);
}

} // namespace Ambrel::UI
