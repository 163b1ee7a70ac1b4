#pragma once

#include "Ambrel/Screen/RemoteScreenChoice.hpp"
#include "Ambrel/UI/Remote/RemoteScreenSessionPort.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Ambrel::UI {

class ModelActions;
class RemoteVideoView;

// The live viewer of one display or window of the Proxy, 960 × 680: its title, whether this
// Client holds control, the video, the session's last message, and text to send and a window
// to focus while control lasts. Open it with open(); it starts its session when first shown
// and closes it when it finishes, however it finishes, or goes away.
class RemoteDesktopSheet : public Sheet {
    Q_OBJECT
public:
    RemoteDesktopSheet(ModelActions& actions, Screen::RemoteScreenChoice choice, QWidget* parent = nullptr);
    ~RemoteDesktopSheet() override;

    // What the session reported last; the session's port delivers it.
    void showSession(const RemoteScreenSessionState& state);

    RemoteVideoView* video() const { return video_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildVideoArea();
    QWidget* buildControls();
    void render();
    void sendText();

    std::shared_ptr<RemoteScreenSessionPort> port_;
    RemoteScreenSessionState state_;
    QLabel* status_ = nullptr;
    RemoteVideoView* video_ = nullptr;
    QWidget* connecting_ = nullptr;
    QLabel* error_ = nullptr;
    QLineEdit* text_ = nullptr;
    QPushButton* sendText_ = nullptr;
    QPushButton* focusWindow_ = nullptr;
};

} // namespace Ambrel::UI
