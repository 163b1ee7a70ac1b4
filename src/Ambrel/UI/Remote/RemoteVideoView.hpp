#pragma once

#include <QWidget>

#include <memory>

namespace Ambrel::UI {

class RemoteScreenSessionPort;
class RemoteVideoSurface;

// The video area of a remote screen viewer: a surface whose input goes to the session and
// whose pictures come from it, decoded at the size the surface shows them. At least 720 × 420.
class RemoteVideoView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 420;

    // Before the session starts: the port hands the surface's sink to the session it makes.
    explicit RemoteVideoView(std::shared_ptr<RemoteScreenSessionPort> port, QWidget* parent = nullptr);

    RemoteVideoSurface* surface() const { return surface_; }

private:
    RemoteVideoSurface* surface_;
};

} // namespace Ambrel::UI
