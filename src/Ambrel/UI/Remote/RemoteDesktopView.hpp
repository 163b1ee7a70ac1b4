#pragma once

#include "Ambrel/UIModels/Remote/RemoteDesktopViewModel.hpp"

#include <QScrollArea>

#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace Ambrel::UI {

class RemoteDesktopSheet;
struct UIContext;

// The desktop feature of the remote features sheet: the Proxy's displays, then its windows,
// to pick one for the viewer. It lists them when first shown and on every "Refresh"; a failed
// listing shows its message and keeps the rows it had. Each pick opens a new viewer sheet,
// window-modal over this one.
class RemoteDesktopView : public QScrollArea {
    Q_OBJECT
public:
    explicit RemoteDesktopView(UIContext& context, QWidget* parent = nullptr);

    // Asks the Proxy for its screens; answers land in the order they come.
    void loadScreens();
    // Opens the viewer of the row at `index`, a new sheet with a new session each time.
    RemoteDesktopSheet* openRow(std::size_t index);

    QAbstractButton* refreshButton() const { return refresh_; }
    // The row buttons, in order.
    std::vector<QAbstractButton*> rows() const { return rowButtons_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    void render();
    void rebuildRows();

    UIContext& context_;
    RemoteDesktopState state_;
    std::optional<AmbrelProtocol::HostInfo> remoteHost_;
    RemoteDesktopViewModel model_;
    bool loaded_ = false;
    QAbstractButton* refresh_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* error_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    std::vector<QAbstractButton*> rowButtons_;
};

} // namespace Ambrel::UI
