/*
 * Port descriptions are checked in two ways: their JSON against fixture files, and the label
 * derived from a process name and two probe headers. A runtime recognised in the process name
 * wins, then the powered-by header, then the server header, and otherwise there is no label.
 */
#include "AmbrelProtocol/PortInfo.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

namespace PortInfoTests {

using namespace AmbrelProtocol;
using namespace ProtocolFixtures;

TEST(PortInfoCoding, FixturesRoundTrip)
{
    const auto minimal = expectWireRoundTrip<PortInfo>("port-info-minimal.json");
    EXPECT_FALSE(minimal.label);
    // A missing label leaves its key out of the JSON instead of writing null.
    EXPECT_FALSE(writeWire(minimal).contains("label"));
    const auto full = expectWireRoundTrip<PortInfo>("port-info-full.json");
    EXPECT_EQ(full.id(), 5173);
}

TEST(PortInfoCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<PortInfo>("port-info-invalid.json");
}

TEST(PortInfoLabel, RuntimeOfTheProcessThenTheProbeHeaders)
{
    struct Case {
        const char* name;
        const char* process;
        std::optional<std::string> poweredBy;
        std::optional<std::string> server;
        std::optional<std::string> expected;
    };
    // Names match anywhere and in any case, so order matters: "node-vite" holds both names and
    // must give Vite, while "mongod" gives Go by the letters inside it. "httpd" matches no
    // runtime, which lets the headers through. "Apache/2.4.62 (Unix) mod" is exactly 24 characters
    // and stays whole; a longer header keeps 24 and gains the ellipsis.
    const Case cases[] = {
        {"runtime wins over headers", "node", "Express", "nginx", "Node"},
        {"case of the name is ignored", "Python3.12", std::nullopt, std::nullopt, "Python"},
        {"vite before node", "node-vite", std::nullopt, std::nullopt, "Vite"},
        {"next before node", "next-server (v15)", std::nullopt, std::nullopt, "Next.js"},
        {"storybook", "storybook", std::nullopt, std::nullopt, "Storybook"},
        {"rails is Ruby", "rails", std::nullopt, std::nullopt, "Ruby"},
        {"bun is Node", "bun", std::nullopt, std::nullopt, "Node"},
        {"deno is Node", "deno", std::nullopt, std::nullopt, "Node"},
        {"java", "java", std::nullopt, std::nullopt, "Java"},
        {"go anywhere in the name", "mongod", std::nullopt, std::nullopt, "Go"},
        {"powered-by before server", "httpd", "PHP/8.3", "Apache", "PHP/8.3"},
        {"server when no powered-by", "httpd", std::nullopt, "Apache", "Apache"},
        {"long header cut to 24 characters", "httpd", std::nullopt, "Apache/2.4.62 (Unix) mod", "Apache/2.4.62 (Unix) mod"},
        {"longer header gets an ellipsis", "httpd", std::nullopt, "Apache/2.4.62 (Unix) OpenSSL/3",
            "Apache/2.4.62 (Unix) Ope\u2026"},
        {"nothing known", "postgres", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(PortInfo::labelFor(testCase.process, testCase.poweredBy, testCase.server), testCase.expected);
    }
}

TEST(PortInfoLabel, CutKeepsAnEmojiWithItsModifierWhole)
{
    // 23 letters, then a thumbs-up with a skin-tone modifier as the 24th character.
    const std::string header = std::string(23, 'a') + "\U0001F44D\U0001F3FD" + "tail";
    // The limit counts characters as a reader sees them. The emoji is two code points and eight
    // bytes but counts once, so 23 + 1 = 24 is kept. Counting code points would drop the skin
    // tone, and counting bytes would split the emoji.
    EXPECT_EQ(PortInfo::labelFor("httpd", std::nullopt, header),
        std::string(23, 'a') + "\U0001F44D\U0001F3FD\u2026");
}

} // namespace PortInfoTests
