/*
 * Joins one surface to one session port: input and wanted picture size go to the port, pictures
 * come back.
 */
#include "Ambrel/UI/Remote/RemoteVideoView.hpp"

#include "Ambrel/UI/Remote/RemoteScreenSessionPort.hpp"
#include "Ambrel/UI/Remote/RemoteVideoSurface.hpp"

#include <QVBoxLayout>

namespace Ambrel::UI {

RemoteVideoView::RemoteVideoView(std::shared_ptr<RemoteScreenSessionPort> port, QWidget* parent)
    : QWidget(parent)
    , surface_(new RemoteVideoSurface([port](const AmbrelProtocol::InputEvent& event) { port->send(event); }))
{
    setMinimumSize(minimumWidth, minimumHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface_);
    port->setPictureSink(surface_->pictureSink());
    surface_->setBoundsHandler([port](RemoteVideoSurface::Bounds bounds) { port->setBounds(bounds); });
}

} // namespace Ambrel::UI
