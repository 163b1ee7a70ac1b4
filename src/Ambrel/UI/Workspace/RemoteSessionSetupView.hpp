#pragma once

#include "Ambrel/UIModels/Workspace/RemoteSessionSetupViewModel.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace Ambrel::UI {

struct UIContext;

// The "Proxy Setup" sheet: what the Proxy lacks before a session can start there, following the
// Proxy's host record live, with Refresh to fetch it again. Window-modal, closed by "Done" or
// Escape; opened with open().
class RemoteSessionSetupView : public Sheet {
    Q_OBJECT
public:
    RemoteSessionSetupView(UIContext& context, QWidget* parent);

    // Opens the sheet over `parent`, deleted when closed.
    static RemoteSessionSetupView* present(UIContext& context, QWidget* parent);

    void refresh();
    const RemoteSessionSetupViewModel& shown() const { return shown_; }
    bool isRefreshing() const { return refreshing_; }

private:
    void render(const RemoteSessionSetupViewModel& model);

    UIContext& context_;
    RemoteSessionSetupViewModel shown_;
    std::optional<RemoteSessionSetupViewModel> rendered_;
    bool refreshing_ = false;
    QLabel* subtitle_ = nullptr;
    QAbstractButton* refresh_ = nullptr;
    QWidget* panel_ = nullptr;
};

} // namespace Ambrel::UI
