/*
 * Holds two fixed tables for the remote features, one for their wire names and one for tab titles
 * and symbols, and answers lookups from them. The two texts are independent: Tools is "tools" on
 * the wire but "Advanced" on its tab.
 */
#include "Ambrel/UIModels/Workspace/RemoteFeature.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

constexpr Foundation::WireTable<RemoteFeature, 6> featureWire{{
    {RemoteFeature::Usage, "usage"},
    {RemoteFeature::Files, "files"},
    {RemoteFeature::Web, "web"},
    {RemoteFeature::Desktop, "desktop"},
    {RemoteFeature::Tools, "tools"},
    {RemoteFeature::Connection, "connection"},
}};

struct Tab {
    RemoteFeature feature;
    std::string_view title;
    std::string_view symbol;
};

constexpr std::array<Tab, 6> tabs{{
    {RemoteFeature::Usage, "Usage", "chart.bar"},
    {RemoteFeature::Files, "Files", "folder"},
    {RemoteFeature::Web, "Web Preview", "globe"},
    {RemoteFeature::Desktop, "Desktop", "display"},
    {RemoteFeature::Tools, "Advanced", "slider.horizontal.3"},
    {RemoteFeature::Connection, "Connection", "network"},
}};

// Needs a row for every enum value, since the search result is dereferenced without a test for the
// end. A new feature therefore needs a row in this table as well as in the wire table.
const Tab& tabOf(RemoteFeature feature)
{
    return *std::find_if(tabs.begin(), tabs.end(), [&](const Tab& tab) { return tab.feature == feature; });
}

} // namespace

Foundation::WireTableView<RemoteFeature> wireTable(RemoteFeature) { return featureWire; }

std::string rawValue(RemoteFeature feature) { return Foundation::toWire(featureWire, feature); }

std::optional<RemoteFeature> remoteFeatureFromRawValue(std::string_view raw)
{
    return Foundation::fromWireIfKnown(featureWire, raw);
}

std::string_view tabTitle(RemoteFeature feature) { return tabOf(feature).title; }

std::string_view tabSymbol(RemoteFeature feature) { return tabOf(feature).symbol; }

} // namespace Ambrel::UI
