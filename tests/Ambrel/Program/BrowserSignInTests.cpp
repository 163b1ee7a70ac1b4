#include "Ambrel/App/AppleSignIn.hpp"
#include "Ambrel/Program/AppDelegate.hpp"
#include "Ambrel/Program/SingleInstance.hpp"
#include "AmbrelClient/APIClient.hpp"
#include "AmbrelClient/FakeService.hpp"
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
namespace AppleSignIn = Ambrel::App::AppleSignIn;

std::string textOf(const std::filesystem::path& path)
{
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// The first instance, served in the test, signs in; the browser is a fake xdg-open that hands
// the answer back through a second start of the real program.
TEST(BrowserSignIn, SignsInWithTheAnswerASecondStartHandsOver)
{
    ProgramHome home;
    TestSupport::FakeService fake;
    const auto bin = home.folder.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(home.program, bin / "ambrel");
    std::filesystem::copy_file(TestSupport::fixturePath("browser/xdg-open"), bin / "xdg-open");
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
        instance->serve(executor, [main](std::string url) -> asio::awaitable<void> {
            auto open = [](std::string url) -> asio::awaitable<void> {
                Ambrel::Program::AppDelegate::openURLs({url});
                co_return;
            };
            co_await Platform::onStrand(main, open(std::move(url)));
        });
        auto signIn = [&]() -> asio::awaitable<std::optional<AppleSignIn::Authorization>> {
            const auto authenticator = std::make_shared<Ambrel::App::WebAuthenticator>(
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
    const auto requests = fake.requests("POST", "/v1/auth/apple");
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(body["nonce"], authorization->nonce);
    EXPECT_EQ(authorization->nonce.size(), 43u);
    EXPECT_EQ(body["displayName"], "First Last");
    EXPECT_EQ(body["authorizationCode"], "c");

    // The digest Apple was given is the one of the raw nonce the service got.
    const auto digest = Platform::runProcessToCompletion(
        {.executable = "/bin/sh", .arguments = {"-c", "printf '%s' \"$0\" | sha256sum", authorization->nonce}});
    EXPECT_EQ(digest.standardOutput.substr(0, 64), textOf(bin / "nonce-seen"));
}

} // namespace BrowserSignInTests
