#pragma once

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace AmbrelClient {

// The content of the pairing link that a Mac shows as a QR code: where the joining device
// finds the service, and which Mac, offer and key it pairs with.
struct PairingQR {
    boost::urls::url server;
    std::string macDeviceId;
    std::string offerToken;
    // The Mac's public agreement key, in the text form of DeviceIdentity's public keys.
    std::string macAgreementKey;

    // The link "ambrel://pair?v=1&s=…&m=…&o=…&k=…". Every value is percent-encoded except
    // for letters, digits, "-", ".", "_", "~", ":" and "/", so a "+" is written as "%2B" and
    // reads back as itself even where "+" is taken for a space.
    boost::urls::url url() const;

    // Reads a pairing link: scheme exactly "ambrel", host exactly "pair", the first "v" exactly
    // "1", and first items "s", "m", "o" and "k" that have values (empty ones allowed); other
    // items, their order, a path and a fragment do not matter. "s" must be an absolute https
    // address without user information, or http to a loopback host, so that a crafted code
    // cannot send this device to a service in the clear. Absent for any other link.
    static std::optional<PairingQR> fromURL(std::string_view link);

    // Whether the link names the service at `configured`: the same scheme, host (letter case
    // aside) and port. When it does not, the pairing window asks the user before it pairs.
    bool isForService(boost::urls::url_view configured) const;

    bool operator==(const PairingQR&) const = default;
};

} // namespace AmbrelClient
