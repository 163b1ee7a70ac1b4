#pragma once

#include <string>
#include <string_view>

// The four-digit code that both sides of a new pairing show for the user to compare.
namespace AmbrelProtocol::SAS {

// Exactly four decimal digits from the Mac's public agreement key, the other device's public
// agreement key (in that order, whichever side computes it) and the pairing identifier. Never
// fails: a key text that is not Base64URL is hashed as its own text.
std::string code(std::string_view macAgreementKey, std::string_view iosAgreementKey, std::string_view pairingId);

} // namespace AmbrelProtocol::SAS
