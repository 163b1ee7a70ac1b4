#pragma once

#include <boost/url/url_view.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::UI {

// The address of a legal page ("terms", "privacy") below the service's address, or none when
// that address is neither http nor https: the desktop's opener may start a program for a
// "file:" address, and the service address is a user default anyone can set.
std::optional<std::string> legalPageURL(boost::urls::url_view serviceBase, std::string_view page);

} // namespace Ambrel::UI
