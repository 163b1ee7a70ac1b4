#pragma once

#include "Ambrel/UIModels/MainWindow/SidebarLibraryViewModel.hpp"

#include <QDialog>

#include <functional>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace Ambrel::UI {

struct UIContext;

// The library sheet: the projects to start in, the starting points, or the session search.
// A choice goes back to the presenter, which closes the sheet; Done and Escape close it too.
class SidebarLibrary : public QDialog {
    Q_OBJECT
public:
    using OnSession = std::function<void(std::string sessionId)>;
    using OnDraft = std::function<void(LandingRequest request)>;

    SidebarLibrary(UIContext& context, SidebarDestination destination, OnSession onSession, OnDraft onDraft,
                   QWidget* parent = nullptr);

    // A window-modal sheet over `parent`, deleted when closed.
    static SidebarLibrary* openSheet(UIContext& context, SidebarDestination destination, OnSession onSession,
                                     OnDraft onDraft, QWidget* parent);

private:
    void refresh();
    void render(const SidebarLibraryViewModel& page);

    UIContext& context_;
    SidebarDestination destination_;
    OnSession onSession_;
    OnDraft onDraft_;
    QLineEdit* query_ = nullptr;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QWidget* hint_ = nullptr;
    std::optional<SidebarLibraryViewModel> shown_;
};

} // namespace Ambrel::UI
