// Which legal pages open, and where.
#include "Ambrel/UIModels/MenuBar/LegalLinks.hpp"

#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

using namespace Ambrel::UI;

TEST(LegalLinks, OnlyWebAddressesOpen)
{
    struct Case {
        const char* base;
        const char* page;
        std::optional<std::string> expected;
    };
    // The page is joined to the base with exactly one slash, whether or not the base ends in one.
    // The scheme is matched without regard to case but kept as written.
    const Case cases[] = {
        {"http://127.0.0.1:8790", "terms", "http://127.0.0.1:8790/terms"},
        {"https://service.example/api/", "privacy", "https://service.example/api/privacy"},
        {"HTTPS://service.example/api", "terms", "HTTPS://service.example/api/terms"},
        {"file:///x", "terms", std::nullopt},
        {"javascript:alert(1)", "terms", std::nullopt},
        {"/relative", "terms", std::nullopt},
    };
    for (const auto& [base, page, expected] : cases) {
        SCOPED_TRACE(base);
        // value() throws on a base that does not parse. A URI reference also admits "/relative",
        // so that case reaches the function under test.
        EXPECT_EQ(legalPageURL(boost::urls::parse_uri_reference(base).value(), page), expected);
    }
}
