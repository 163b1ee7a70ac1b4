#pragma once

#include "Foundation/WireTable.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::UI {

// The remote features a Client working through a Proxy offers besides its sessions, in the
// order of the features sheet's tabs.
enum class RemoteFeature { Usage, Files, Web, Desktop, Tools, Connection };

inline constexpr std::array<RemoteFeature, 6> allRemoteFeatures{RemoteFeature::Usage, RemoteFeature::Files,
    RemoteFeature::Web, RemoteFeature::Desktop, RemoteFeature::Tools, RemoteFeature::Connection};

Foundation::WireTableView<RemoteFeature> wireTable(RemoteFeature);

// "usage", "files", …; any other text, another letter case included, is none.
std::string rawValue(RemoteFeature feature);
std::optional<RemoteFeature> remoteFeatureFromRawValue(std::string_view raw);

// The tab's title and symbol.
std::string_view tabTitle(RemoteFeature feature);
std::string_view tabSymbol(RemoteFeature feature);

} // namespace Ambrel::UI
