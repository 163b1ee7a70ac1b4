#pragma once

#include "Ambrel/UIModels/Workspace/RemoteFeature.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <map>
#include <optional>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QStackedWidget;

namespace Ambrel::UI {

class RemoteFeaturePages;
struct UIContext;

// The remote features sheet: the Proxy's name with "Done", a tab per feature that has a view,
// and the chosen feature's view. A view is made on its tab's first visit and kept, hidden, until
// the sheet closes, so that coming back finds it as it was. Window-modal, closed by "Done" or
// Escape; opened with open().
class RemoteCapabilitiesView : public Sheet {
    Q_OBJECT
public:
    RemoteCapabilitiesView(UIContext& context, RemoteFeature feature, std::optional<std::string> projectID,
        const RemoteFeaturePages& pages, QWidget* parent);

    // Opens the sheet over `parent` on `feature`, deleted when closed.
    static RemoteCapabilitiesView* present(UIContext& context, RemoteFeature feature,
        std::optional<std::string> projectID, QWidget* parent);

    void select(RemoteFeature feature);
    RemoteFeature selected() const { return selected_; }
    // The feature's view once it was visited; null before.
    QWidget* page(RemoteFeature feature) const;
    QAbstractButton* tab(RemoteFeature feature) const;
    QString title() const;
    // The Proxy project the feature views preselect.
    const std::optional<std::string>& projectID() const { return projectID_; }

private:
    QWidget* buildHeader();
    QWidget* buildTabs();

    UIContext& context_;
    const RemoteFeaturePages& pages_;
    std::optional<std::string> projectID_;
    RemoteFeature selected_;
    QLabel* title_ = nullptr;
    QButtonGroup* tabs_ = nullptr;
    std::map<RemoteFeature, QAbstractButton*> tabButtons_;
    QStackedWidget* stack_ = nullptr;
    std::map<RemoteFeature, QWidget*> visited_;
};

} // namespace Ambrel::UI
