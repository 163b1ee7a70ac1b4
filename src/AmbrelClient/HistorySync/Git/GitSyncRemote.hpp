#pragma once

#include <boost/url/url.hpp>

#include <string>
#include <string_view>

// Where both Macs of a pairing meet for a project's Git history, and the identifiers that name
// it: the pairing's and the Proxy project's become path pieces of the remote and of local
// metadata folders.
namespace AmbrelClient::GitSyncRemote {

// Whether the identifier may name a folder or a remote path piece: not empty, only ASCII
// letters, digits, "-" and "_".
bool isSafeIdentifier(std::string_view identifier);

// The service address with "v1/git/<pairing>/<project>" appended as path segments.
std::string url(const boost::urls::url& base, const std::string& pairingID, const std::string& projectID);

} // namespace AmbrelClient::GitSyncRemote
