/*
 * Decides what the Advanced page opens with, when its switch button is enabled and which typed
 * address is accepted. The button needs only a differing text; switchTarget does the real
 * validation.
 */
#include "Ambrel/UIModels/Settings/AdvancedSettingsViewModel.hpp"

#include "Ambrel/Support/ServiceAddress.hpp"

#include <boost/url/parse.hpp>

namespace Ambrel::UI {

AdvancedSettingsViewModel AdvancedSettingsViewModel::make(
    const Host::ExecutionMode& mode, const std::string& server, const std::string& addressInUse)
{
    AdvancedSettingsViewModel model;
    if (mode.role() == AmbrelProtocol::MacRole::Proxy)
        model.environment = Environment::ProxySetup;
    else if (mode.clientUsesProxy())
        model.environment = Environment::RemoteNote;
    model.switchEnabled = server != addressInUse;
    return model;
}

std::string AdvancedSettingsViewModel::addressInUse()
{
    return std::string(Support::serverBaseURL().buffer());
}

std::optional<boost::urls::url> AdvancedSettingsViewModel::switchTarget(const std::string& server)
{
    const auto parsed = boost::urls::parse_uri_reference(server);
    // A URI reference may be relative, so "example.com" parses as a mere path; without an
    // authority it is rejected here.
    if (!parsed || !parsed->has_authority() || parsed->host().empty())
        return std::nullopt;
    if (parsed->scheme_id() != boost::urls::scheme::http && parsed->scheme_id() != boost::urls::scheme::https)
        return std::nullopt;
    // The parse result only views the text in server; the url owns a copy and can outlive it.
    return boost::urls::url(*parsed);
}

} // namespace Ambrel::UI
