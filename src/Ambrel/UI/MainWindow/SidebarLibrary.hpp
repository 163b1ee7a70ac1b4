#pragma once

#include "Ambrel/UIModels/MainWindow/SidebarLibraryViewModel.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace Ambrel::UI {

class SessionSearchList;
struct UIContext;

// The library sheet: the projects to start in, the starting points, or the session search.
// A choice goes back to the presenter, which closes the sheet; Done and Escape close it too.
// The search filters the sessions on the UI's worker, and its field drives the results by Up,
// Down and Return.
class SidebarLibrary : public Sheet {
    Q_OBJECT
public:
    using OnSession = std::function<void(std::string sessionId)>;
    using OnDraft = std::function<void(LandingRequest request)>;

    SidebarLibrary(UIContext& context, SidebarDestination destination, OnSession onSession, OnDraft onDraft,
                   QWidget* parent = nullptr);

    // A window-modal sheet over `parent`, deleted when closed.
    static SidebarLibrary* openSheet(UIContext& context, SidebarDestination destination, OnSession onSession,
                                     OnDraft onDraft, QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void search();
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
    SessionSearchList* results_ = nullptr;
    // The sessions as last seen, shared with the search under way.
    std::shared_ptr<const std::vector<SidebarLibraryViewModel::SessionEntry>> sessions_;
    // The query of the results shown.
    std::optional<std::string> shownQuery_;
};

} // namespace Ambrel::UI
