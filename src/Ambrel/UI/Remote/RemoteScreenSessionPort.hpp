#pragma once

#include "Ambrel/Screen/RemoteScreenChoice.hpp"
#include "AmbrelProtocol/InputEvent.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "Platform/Desktop/H264Decoder.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace Ambrel::UI {

class GuiGate;
class ModelActions;

// What a viewer shows of its remote screen session.
struct RemoteScreenSessionState {
    // 16 × 9 stands for the stream's aspect until the Proxy answers.
    AmbrelProtocol::PixelSize size{16, 9};
    bool controlling = false;
    bool connecting = true;
    std::optional<std::string> error;
    bool operator==(const RemoteScreenSessionState&) const = default;
};

// The GUI thread's road to one remote screen session, which lives on the model's strand: it
// makes the session for the choice and starts it, hands it input and the picture size wanted,
// and closes it. The session's state comes back on the receiver's thread; its pictures go to
// the picture sink on the decoder's thread. A port starts once and closes once; calls after
// its close do nothing. GUI thread.
class RemoteScreenSessionPort {
public:
    using State = RemoteScreenSessionState;
    using PictureSink = std::function<void(Platform::Desktop::VideoPicture)>;

    RemoteScreenSessionPort(ModelActions& actions, Screen::RemoteScreenChoice choice);
    // Closes the session.
    ~RemoteScreenSessionPort();
    RemoteScreenSessionPort(const RemoteScreenSessionPort&) = delete;
    RemoteScreenSessionPort& operator=(const RemoteScreenSessionPort&) = delete;

    const Screen::RemoteScreenChoice& choice() const { return choice_; }

    // Where decoded pictures go; set before start().
    void setPictureSink(PictureSink sink) { sink_ = std::move(sink); }
    // Makes and starts the session; `onState` hears its state, at once and after each change,
    // while `receiver` lives and the port is open.
    void start(QObject* receiver, std::function<void(State)> onState);
    // One input event for the session, which drops it unless it holds control.
    void send(AmbrelProtocol::InputEvent event);
    // The size later pictures are fitted into; kept for the session when it has not started.
    void setBounds(Platform::Desktop::PictureBounds bounds);
    // Ends the session and its stream.
    void close();

private:
    enum class Phase { Waiting, Started, Closed };
    struct Box;

    ModelActions& actions_;
    const Screen::RemoteScreenChoice choice_;
    // The session, touched only on the model's strand.
    std::shared_ptr<Box> box_;
    std::shared_ptr<GuiGate> gate_;
    PictureSink sink_;
    std::optional<Platform::Desktop::PictureBounds> bounds_;
    Phase phase_ = Phase::Waiting;
};

} // namespace Ambrel::UI
