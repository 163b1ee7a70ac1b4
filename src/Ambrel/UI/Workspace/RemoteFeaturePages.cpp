/*
 * Keeps a table from each registered remote feature to the function that builds its view, and
 * fills the program-wide one with six entries. Nothing is built until make() is called, so
 * registering a feature creates no widget. The registered functions pass no parent to the views,
 * so the caller of make() has to take ownership of the result.
 */
#include "Ambrel/UI/Workspace/RemoteFeaturePages.hpp"

#include "Ambrel/UI/Remote/RemoteDesktopView.hpp"
#include "Ambrel/UI/Remote/RemoteWebView.hpp"
#include "Ambrel/UI/Workspace/ProxyConnectionView.hpp"
#include "Ambrel/UI/Workspace/RemoteFilesView.hpp"
#include "Ambrel/UI/Workspace/RemoteToolsView.hpp"
#include "Ambrel/UI/Workspace/RemoteUsagePane.hpp"

namespace Ambrel::UI {

RemoteFeaturePages& RemoteFeaturePages::standard()
{
    // The lambda runs once, on the first call, and later calls return the same object. It is
    // handed out by non-const reference, so an add() on it affects later lookups by other callers
    // too.
    static RemoteFeaturePages pages = [] {
        RemoteFeaturePages table;
        table.add(RemoteFeature::Usage,
            [](UIContext& context, const std::optional<std::string>&) { return new RemoteUsagePane(context); });
        table.add(RemoteFeature::Connection,
            [](UIContext& context, const std::optional<std::string>&) { return new ProxyConnectionView(context); });
        table.add(RemoteFeature::Desktop,
            [](UIContext& context, const std::optional<std::string>&) { return new RemoteDesktopView(context); });
        // Only this entry uses the project; the others accept the argument to fit
        // RemoteFeaturePage and ignore it.
        table.add(RemoteFeature::Files, [](UIContext& context, const std::optional<std::string>& projectID) {
            return new RemoteFilesView(context, projectID);
        });
        table.add(RemoteFeature::Tools,
            [](UIContext& context, const std::optional<std::string>&) { return new RemoteToolsView(context); });
        table.add(RemoteFeature::Web,
            [](UIContext& context, const std::optional<std::string>&) { return new RemoteWebView(context); });
        return table;
    }();
    return pages;
}

void RemoteFeaturePages::add(RemoteFeature feature, RemoteFeaturePage page)
{
    pages_[feature] = std::move(page);
}

std::vector<RemoteFeature> RemoteFeaturePages::features() const
{
    std::vector<RemoteFeature> listed;
    // Walking allRemoteFeatures makes the order that of the list, whatever order add() was called
    // in.
    for (const auto feature : allRemoteFeatures)
        if (has(feature))
            listed.push_back(feature);
    return listed;
}

QWidget* RemoteFeaturePages::make(RemoteFeature feature, UIContext& context,
    const std::optional<std::string>& projectID) const
{
    const auto found = pages_.find(feature);
    return found == pages_.end() ? nullptr : found->second(context, projectID);
}

} // namespace Ambrel::UI
