#pragma once

#include <boost/url/url.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Support {

// The base address of the account and relay service, read afresh on each call: the user
// default "serverURL", else the build's server address, else http://127.0.0.1:8790.
boost::urls::url serverBaseURL();

// The rule behind serverBaseURL. The user default wins whenever it parses as a URL reference,
// even one without a host; the build setting must parse and have a host.
boost::urls::url serverBaseURLFrom(const std::optional<std::string>& userDefault, std::string_view buildSetting);

} // namespace Ambrel::Support
