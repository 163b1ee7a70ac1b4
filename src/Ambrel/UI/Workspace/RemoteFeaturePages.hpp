#pragma once

#include "Ambrel/UIModels/Workspace/RemoteFeature.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace Ambrel::UI {

struct UIContext;

// Makes the view of one remote feature; `projectID` is the Proxy project to preselect.
using RemoteFeaturePage = std::function<QWidget*(UIContext& context, const std::optional<std::string>& projectID)>;

// The views the remote features sheet can show, one per feature, each made on the first visit
// of its tab. The program's table holds usage and connection; the other features register
// their views as they come. GUI thread.
class RemoteFeaturePages {
public:
    // The program's table.
    static RemoteFeaturePages& standard();

    // Registers or replaces the feature's view.
    void add(RemoteFeature feature, RemoteFeaturePage page);
    bool has(RemoteFeature feature) const { return pages_.contains(feature); }
    // The features that have a view, in the order of RemoteFeature.
    std::vector<RemoteFeature> features() const;
    // A new view of the feature; null without one.
    QWidget* make(RemoteFeature feature, UIContext& context, const std::optional<std::string>& projectID) const;

private:
    std::map<RemoteFeature, RemoteFeaturePage> pages_;
};

} // namespace Ambrel::UI
