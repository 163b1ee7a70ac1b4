// Reads arbitrary text as the address a browser sign-in came back with, and as Apple's user
// record. A refused answer is an AppleSignInError; a credential needs the state that was sent.
#include "Ambrel/App/SignIn/AppleSignIn.hpp"

#include <boost/url/parse.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace AppleSignIn = Ambrel::App::SignIn::AppleSignIn;
    const std::string text(reinterpret_cast<const char*>(data), size);
    AppleSignIn::displayName(text);
    try {
        if (!AppleSignIn::credentialFrom(text, "S"))
            return 0;
    } catch (const Ambrel::App::SignIn::AppleSignInError&) {
        return 0;
    }
    const auto url = boost::urls::parse_uri_reference(text);
    if (!url || AppleSignIn::queryValue("state", *url) != "S")
        std::abort();
    return 0;
}
