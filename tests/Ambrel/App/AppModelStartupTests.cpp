// The start of the model on recording fakes and the fake service, with the data root in a
// temporary data folder.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Dispatch/GrantServiceFakes.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/UnixSocketServer.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "Platform/UniqueFd.hpp"
#include "RelayModelHarness.hpp"
#include "TestSupport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace AppModelStartupTests {

using namespace asio::experimental::awaitable_operators;
using namespace RelayModelHarness;
using TestSupport::ManualWaitClock;

namespace {

bool signedIn(const AppModel& model)
{
    return std::holds_alternative<AppModel::Auth::SignedIn>(model.account().auth.get().value);
}

bool signedOut(const AppModel& model)
{
    return std::holds_alternative<AppModel::Auth::SignedOut>(model.account().auth.get().value);
}

// The permission questions the recording screen and input services were asked.
std::vector<std::string> permissionQuestions(const RelayModel& relay)
{
    std::vector<std::string> asked;
    for (const std::string& call : relay.fixture.harness.log.calls())
        if (call.ends_with(".requestPermission"))
            asked.push_back(call);
    return asked;
}

// One request line to the socket and its reply line; empty when none came.
std::string askSocket(const std::filesystem::path& path, const std::string& line)
{
    Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = Ambrel::Support::unixSocketAddress(path);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return "";
    if (!Ambrel::Support::writeLine(line, socket.get()))
        return "";
    std::string buffer;
    return Ambrel::Support::readLine(socket.get(), buffer).value_or("");
}

bool isSocket(const std::filesystem::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Runs start() on the main strand.
asio::awaitable<void> start(RelayModel& relay)
{
    co_await relay.onMain(relay.model.start());
}

// Lets the model go and moves the clock on until every loop that waited on it has ended: the
// permission watch holds the model for its 120 rounds, the usage loop ends once it is gone.
asio::awaitable<void> release(RelayModel& relay, ManualWaitClock& clock)
{
    co_await relay.finish();
    const std::weak_ptr<AppModel> released = relay.fixture.model;
    relay.fixture.model.reset();
    // A loop woken by the clock registers its next wait a little later: run until the model is
    // gone as well as every wait.
    while (!released.expired() || !clock.pendingWaits().empty()) {
        clock.advance(std::chrono::seconds(300));
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await pause.async_wait(asio::use_awaitable);
    }
}

// The configuration with the project of the helpers' sessions.
Ambrel::Host::HostConfig withProject(const std::filesystem::path& folder)
{
    Ambrel::Host::HostConfig config;
    Ambrel::Host::Project project;
    project.id = "p";
    project.name = "Project";
    project.path = (folder / "p").string();
    config.projects.push_back(project);
    return config;
}

// Signs a new account in on a throwaway model whose vault is `secrets`, so that a later model
// over the same vault finds a stored sign-in; answers the account's user id.
asio::awaitable<std::string> storeSignIn(asio::any_io_executor executor, const std::filesystem::path& folder,
    TestSupport::FakeService& fake, const std::shared_ptr<Platform::InMemorySecretStorage>& secrets)
{
    RelayModel first(executor, folder, fake, MacRole::Client, ClientExecutionMode::Local, withProject(folder), secrets);
    co_await first.signIn();
    const std::string user = std::get<AppModel::Auth::SignedIn>(first.model.account().auth.get().value).user.id;
    // A session of the user on disk, for the next launch to load.
    co_await enterOwnedSession(first.fixture, "S-1", 1000, std::nullopt, user);
    co_await first.finish();
    co_return user;
}

} // namespace

TEST(AppModelStartup, WithoutAStoredSignInTheLocalWorkStartsAndTheModelEndsSignedOut)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto clock = std::make_shared<ManualWaitClock>();
        DispatchHarness::CallLog cronLog;
        const auto cron = std::make_shared<GrantServiceFakes::FakeCron>(executor, cronLog);
        // A socket file left by a run that crashed, as a plain file with open modes.
        const auto socketPath = Ambrel::Support::appDataRoot() / "mcp.sock";
        TestSupport::writeFile(socketPath, "stale");
        std::filesystem::permissions(socketPath, std::filesystem::perms::all);

        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local, {},
            std::make_shared<Platform::InMemorySecretStorage>(), [&](Ambrel::App::AppModelServices& services) {
                services.waitClock = clock;
                services.cron = cron;
            });
        AppModel& model = relay.model;
        co_await start(relay);
        co_await relay.read([&] {
            EXPECT_TRUE(signedOut(model));
            EXPECT_EQ(model.lastError().get(), std::nullopt) << "nothing was kept: the form has nothing to explain";
            EXPECT_FALSE(model.loadingInitialData().get());
            EXPECT_EQ(model.relay().hub, nullptr);
            EXPECT_NE(model.mcpServer(), nullptr);
            EXPECT_EQ(model.longLivedTasks(), std::vector<std::string>{"session outputs"});
            EXPECT_TRUE(model.host().config()->permissionsRequested);
            return true;
        });
        EXPECT_EQ(relay.openSockets(), 0U);
        EXPECT_EQ(cronLog.calls(), std::vector<std::string>{"cron.start"});
        // Only the missing permission is asked for; the screen may already be captured.
        EXPECT_EQ(permissionQuestions(relay), std::vector<std::string>{"input.requestPermission"});
        // The watch rereads both permissions every 2 s.
        co_await clock->untilPending(std::chrono::seconds(2));

        EXPECT_TRUE(isSocket(socketPath));
        EXPECT_EQ(TestSupport::permissionsOf(socketPath), 0600U);
        EXPECT_NE(askSocket(socketPath, R"({"sessionId":"S-0","tool":"send_file","arguments":{}})")
                      .find("This session is no longer active in Ambrel."),
            std::string::npos);
        const Ambrel::Host::HostConfig stored = co_await relay.read([&] { return *model.host().config(); });
        co_await release(relay, *clock);

        // The next launch finds the questions asked and asks nothing.
        TestSupport::TemporaryFolder second;
        const auto secondClock = std::make_shared<ManualWaitClock>();
        RelayModel again(executor, second.path(), fake, MacRole::Client, ClientExecutionMode::Local, stored,
            std::make_shared<Platform::InMemorySecretStorage>(),
            [&](Ambrel::App::AppModelServices& services) { services.waitClock = secondClock; });
        co_await start(again);
        EXPECT_TRUE(permissionQuestions(again).empty());
        EXPECT_TRUE(isSocket(socketPath));
        co_await release(again, *secondClock);
    });
}

TEST(AppModelStartup, AStoredSignInIsRestoredWithTheUsersSessionsAndTheRelay)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto secrets = std::make_shared<Platform::InMemorySecretStorage>();
        const std::string user = co_await storeSignIn(executor, folder.path(), fake, secrets);
        const std::size_t socketsBefore = fake.call("POST", "/_fake/relay/log", json::object())["sockets"].size();

        const auto clock = std::make_shared<ManualWaitClock>();
        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local,
            withProject(folder.path()), secrets,
            [&](Ambrel::App::AppModelServices& services) { services.waitClock = clock; });
        AppModel& model = relay.model;
        co_await start(relay);
        co_await relay.read([&] {
            EXPECT_TRUE(signedIn(model));
            EXPECT_FALSE(model.loadingInitialData().get());
            EXPECT_NE(model.relay().hub, nullptr);
            EXPECT_EQ(model.summaries().get().size(), 1U);
            if (!model.summaries().get().empty()) {
                EXPECT_EQ(model.summaries().get()[0].id, "S-1");
            }
            return true;
        });
        const auto manager = relay.fixture.harness.sessions;
        auto reading = manager->currentUserId();
        EXPECT_EQ(co_await Platform::onStrand(manager->strand(), std::move(reading)), user);
        co_await relay.until([&] { return model.account().connection.get().is<AmbrelClient::ConnectionState::Connected>(); });
        EXPECT_GT(relay.relayLog()["sockets"].size(), socketsBefore);
        co_await release(relay, *clock);
    });
}

// The keyring stays locked (its unlock prompt cancelled): the sign-in form says why the user
// is signed out, and nothing connects.
TEST(AppModelStartup, AStoredSignInThatCannotBeReadSaysSoOnTheSignInForm)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto secrets = std::make_shared<Platform::InMemorySecretStorage>();
        co_await storeSignIn(executor, folder.path(), fake, secrets);
        secrets->failOn(Platform::InMemorySecretStorage::Operation::Data, AmbrelClient::CredentialStore::vaultKey,
            "Keychain error 2: The keyring is locked");

        const auto clock = std::make_shared<ManualWaitClock>();
        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local,
            withProject(folder.path()), secrets,
            [&](Ambrel::App::AppModelServices& services) { services.waitClock = clock; });
        AppModel& model = relay.model;
        co_await start(relay);
        co_await relay.read([&] {
            EXPECT_TRUE(signedOut(model));
            EXPECT_EQ(model.lastError().get(), std::string(AppModel::unreadableSignIn));
            EXPECT_FALSE(model.loadingInitialData().get());
            EXPECT_EQ(model.relay().hub, nullptr);
            return true;
        });
        co_await release(relay, *clock);
    });
}

// The service is slow to list the pairings: the window's wait ends first, with the user's
// sessions, and the relay goes on connecting behind it.
TEST(AppModelStartup, TheLocalWorkspaceIsReadyBeforeTheServiceAnswers)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto secrets = std::make_shared<Platform::InMemorySecretStorage>();
        co_await storeSignIn(executor, folder.path(), fake, secrets);
        constexpr int slowAnswer = 5000;
        fake.script({{"method", "GET"}, {"path", "/v1/pairings"}, {"delay", slowAnswer}, {"times", 2},
            {"body", {{"pairings", json::array()}}}});

        const auto clock = std::make_shared<ManualWaitClock>();
        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local,
            withProject(folder.path()), secrets,
            [&](Ambrel::App::AppModelServices& services) { services.waitClock = clock; });
        AppModel& model = relay.model;
        bool started = false;
        // Taken as the wait ends: the relay starts only once the pairings have come.
        std::optional<bool> connectedWhenReady;
        co_await relay.read([&] {
            model.loadingInitialData().observe([&] {
                if (!model.loadingInitialData().get() && !connectedWhenReady)
                    connectedWhenReady = model.account().connection.get().is<AmbrelClient::ConnectionState::Connected>();
            });
            return true;
        });
        auto starting = [&]() -> asio::awaitable<void> {
            co_await start(relay);
            started = true;
        };
        auto ready = [&]() -> asio::awaitable<void> {
            co_await relay.until([&] { return !model.loadingInitialData().get(); });
            co_await relay.read([&] {
                EXPECT_EQ(connectedWhenReady, false);
                EXPECT_FALSE(started);
                EXPECT_TRUE(signedIn(model));
                EXPECT_EQ(model.summaries().get().size(), 1U);
                return true;
            });
        };
        co_await (starting() && ready());
        co_await relay.until([&] { return model.account().connection.get().is<AmbrelClient::ConnectionState::Connected>(); });
        co_await release(relay, *clock);
    });
}

TEST(AppModelStartup, AClientInProxyModeStartsNothingLocalButStillSignsInAndConnects)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto secrets = std::make_shared<Platform::InMemorySecretStorage>();
        co_await storeSignIn(executor, folder.path(), fake, secrets);
        const auto socketPath = Ambrel::Support::appDataRoot() / "mcp.sock";
        std::filesystem::remove(socketPath);
        DispatchHarness::CallLog cronLog;
        const auto cron = std::make_shared<GrantServiceFakes::FakeCron>(executor, cronLog);

        TestSupport::TemporaryFolder proxyFolder;
        RelayModel relay(executor, proxyFolder.path(), fake, MacRole::Client, ClientExecutionMode::Proxy, {}, secrets,
            [&](Ambrel::App::AppModelServices& services) { services.cron = cron; });
        AppModel& model = relay.model;
        co_await start(relay);
        co_await relay.read([&] {
            EXPECT_TRUE(signedIn(model));
            EXPECT_FALSE(model.loadingInitialData().get());
            EXPECT_NE(model.relay().hub, nullptr);
            EXPECT_EQ(model.mcpServer(), nullptr);
            EXPECT_TRUE(model.longLivedTasks().empty());
            EXPECT_FALSE(model.host().config()->permissionsRequested);
            return true;
        });
        EXPECT_FALSE(std::filesystem::exists(socketPath));
        EXPECT_TRUE(permissionQuestions(relay).empty());
        EXPECT_TRUE(cronLog.calls().empty());
        co_await relay.until([&] { return model.account().connection.get().is<AmbrelClient::ConnectionState::Connected>(); });
        co_await relay.finish();
    });
}

TEST(AppModelStartup, ADataRootWhereNoSocketCanBeMadeLogsOneLineAndStartUpGoesOn)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    const auto log = folder.path() / "log";
    Platform::Logger::setLogFile(log.string());
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // A file where the data root's folder should be: nothing can be made inside it, not
        // even by the superuser.
        const auto root = folder.path() / "root";
        TestSupport::writeFile(root, "");
        const auto clock = std::make_shared<ManualWaitClock>();
        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local, {},
            std::make_shared<Platform::InMemorySecretStorage>(), [&](Ambrel::App::AppModelServices& services) {
                services.waitClock = clock;
                services.dataRoot = root;
            });
        co_await start(relay);
        co_await relay.read([&] {
            EXPECT_EQ(relay.model.mcpServer(), nullptr);
            EXPECT_TRUE(signedOut(relay.model));
            EXPECT_FALSE(relay.model.loadingInitialData().get());
            EXPECT_EQ(relay.model.longLivedTasks().size(), 1U);
            return true;
        });
        co_await release(relay, *clock);
    });
    Platform::Logger::setLogFile("");
    std::vector<std::string> failures;
    std::istringstream lines(TestSupport::readFile(log));
    for (std::string line; std::getline(lines, line);)
        if (line.find("MCP socket failed: ") != std::string::npos)
            failures.push_back(line);
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_NE(failures[0].find("root/mcp.sock"), std::string::npos) << failures[0];
}

} // namespace AppModelStartupTests
