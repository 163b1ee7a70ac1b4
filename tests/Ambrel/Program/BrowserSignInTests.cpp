#include "Ambrel/App/SignIn/AppleSignIn.hpp"
#include "Ambrel/Program/AppDelegate.hpp"
#include "Ambrel/Program/SingleInstance.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelClient/Service/FakeService.hpp"
#include "AsyncTestSupport.hpp"
#include "Platform/InMemorySecretStorage.hpp"
#include "Platform/XdgBrowserOpener.hpp"
#include "ProgramHarness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace BrowserSignInTests {

using ProgramHarness::ProgramHome;
namespace AppleSignIn = Ambrel::App::SignIn::AppleSignIn;

std::string textOf(const std::filesystem::path& path)
{
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// A folder for the front of PATH holding the program as "ambrel" and the fake browser, which
// leaves the nonce digest it saw in "nonce-seen" there.
std::filesystem::path browserFolder(const ProgramHome& home)
{
    const auto bin = home.folder.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(home.program, bin / "ambrel");
    std::filesystem::copy_file(TestSupport::fixturePath("browser/xdg-open"), bin / "xdg-open");
    return bin;
}

// The nonce the service got is the one whose digest the browser saw, and the name is Apple's.
void expectAppleSignInAtTheService(TestSupport::FakeService& fake, const std::filesystem::path& bin)
{
    const auto requests = fake.requests("POST", "/v1/auth/apple");
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::json::parse(requests[0]["body"].get<std::string>());
    const auto nonce = body["nonce"].get<std::string>();
    EXPECT_EQ(nonce.size(), 43u);
    EXPECT_EQ(body["displayName"], "First Last");
    EXPECT_EQ(body["authorizationCode"], "c");
    const auto digest = Platform::runProcessToCompletion(
        {.executable = "/bin/sh", .arguments = {"-c", "printf '%s' \"$0\" | sha256sum", nonce}});
    EXPECT_EQ(digest.standardOutput.substr(0, 64), textOf(bin / "nonce-seen"));
}

// The program's console starts the sign-in; the browser's answer comes back through a second
// start of the program, which hands it over and ends.
TEST(BrowserSignIn, TheConsoleSignsInWithTheAnswerASecondStartHandsOver)
{
    ProgramHome home;
    TestSupport::FakeService fake;
    const auto bin = browserFolder(home);
    home.environment["PATH"] = bin.string() + ":" + home.environment["PATH"];
    home.storeDefault("serverURL", fake.address());
    auto program = home.startWithConsole({"--headless"});
    ProgramHarness::ConsoleLines console(program);
    EXPECT_EQ(console.waitForLine("auth "), "auth signed-out");
    // The password line is taken as it is, even when it reads as a command.
    console.send("sign-in nobody@example.com");
    console.send("quit");
    EXPECT_EQ(console.waitForLine("error "), "error Incorrect email or password.");
    console.send("sign-in-apple");
    const auto signedIn = console.waitForLine("auth ");
    EXPECT_TRUE(signedIn.starts_with("auth signed-in ")) << signedIn;
    expectAppleSignInAtTheService(fake, bin);
    // Apple sends the answer to the service this Mac uses for every other request.
    const boost::urls::url page(textOf(bin / "page-seen"));
    EXPECT_EQ(AppleSignIn::queryValue("redirect_uri", page), fake.address() + "/v1/auth/apple/web/callback");

    // Another service signs this Mac out there first.
    console.send("server " + fake.address("localhost"));
    EXPECT_EQ(console.waitForLine("auth "), "auth signed-out");
    EXPECT_EQ(fake.requests("POST", "/v1/auth/logout").size(), 1u);
    console.send("quit");
    EXPECT_EQ(ProgramHarness::exitStatus(program.wait()), 0);
}

// The first instance, served in the test, signs in; the browser is a fake xdg-open that hands
// the answer back through a second start of the real program.
TEST(BrowserSignIn, SignsInWithTheAnswerASecondStartHandsOver)
{
    ProgramHome home;
    TestSupport::FakeService fake;
    const auto bin = browserFolder(home);
    // The browser and the second start inherit the test's environment.
    TestSupport::ScopedEnvironment path("PATH", bin.string() + ":" + home.environment["PATH"]);
    TestSupport::ScopedEnvironment homeFolder("HOME", home.environment["HOME"]);
    TestSupport::ScopedEnvironment config("XDG_CONFIG_HOME", home.environment["XDG_CONFIG_HOME"]);
    TestSupport::ScopedEnvironment data("XDG_DATA_HOME", home.environment["XDG_DATA_HOME"]);
    Ambrel::Support::createPrivateDirectory(home.dataRoot());

    std::optional<AppleSignIn::Authorization> authorization;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(executor);
        auto instance = Ambrel::Program::SingleInstance::acquire(home.dataRoot());
        instance->serve(executor, [main](std::string url) -> asio::awaitable<std::string> {
            auto open = [](std::string url) -> asio::awaitable<void> {
                Ambrel::Program::AppDelegate::openURLs({url});
                co_return;
            };
            co_await Platform::onStrand(main, open(std::move(url)));
            co_return "ok";
        });
        auto signIn = [&]() -> asio::awaitable<std::optional<AppleSignIn::Authorization>> {
            const auto authenticator = std::make_shared<Ambrel::App::SignIn::WebAuthenticator>(
                main, std::make_shared<Platform::XdgBrowserOpener>());
            co_return co_await AppleSignIn::signIn(authenticator);
        };
        authorization = co_await Platform::onStrand(main, signIn());
        instance.reset();
        if (!authorization)
            co_return;
        const auto api = AmbrelClient::APIClient::make(executor, boost::urls::url(fake.address()),
            std::make_shared<AmbrelClient::CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>()),
            std::make_shared<Platform::HTTPSession>());
        const auto& credential = authorization->credential;
        AmbrelClient::DeviceRegistration device{"install-1", AmbrelClient::DeviceKind::Mac, "Studio", "Linux", "12",
            "1.0", "agreement-key", "signing-key", AmbrelProtocol::MacRole::Client};
        const auto response = co_await api->signInWithApple(
            credential.identityToken, authorization->nonce, credential.authorizationCode, credential.displayName, device);
        EXPECT_EQ(response.user.displayName, "First Last");
    });

    ASSERT_TRUE(authorization.has_value());
    expectAppleSignInAtTheService(fake, bin);
    const auto requests = fake.requests("POST", "/v1/auth/apple");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(requests[0]["body"].get<std::string>())["nonce"], authorization->nonce);
}

} // namespace BrowserSignInTests
