#include "Ambrel/Program/Console.hpp"

#include "Ambrel/App/ModelHarness.hpp"
#include "Ambrel/Dispatch/GrantServiceFakes.hpp"
#include "Ambrel/Program/ConsoleInput.hpp"
#include "AsyncTestSupport.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace ConsoleTests {

using namespace ModelHarness;
using Ambrel::Program::Console;
using AmbrelClient::ConnectionState;

constexpr const char* thisMac = "4E5F6071-8293-44A5-B6B7-C8D9E0F1A2B3";

// A console over the fixture's model whose lines and quits are counted.
struct ConsoleRig {
    explicit ConsoleRig(ModelFixture& fixture)
        : main(fixture.harness.main)
        , console(std::make_shared<Console>(
              fixture.model, nullptr, [this] { ++quits; },
              [this](const std::string& line) { lines.push_back(line); }))
    {
    }

    // Lets the console's tasks run until `count` lines were written, or a good while passed.
    asio::awaitable<void> untilLines(std::size_t count)
    {
        for (int turn = 0; turn < 2000 && lines.size() < count; ++turn)
            co_await asio::post(main, asio::use_awaitable);
    }

    Platform::Strand main;
    std::vector<std::string> lines;
    int quits = 0;
    std::shared_ptr<Console> console;
};

Pairing requestFromPhone(std::string id)
{
    Pairing pairing = makePairing(std::move(id), thisMac, RoutingHarness::phoneDevice(), PairingStatus::Pending, false);
    pairing.mac = RoutingHarness::makeDevice(thisMac, DeviceKind::Mac, MacRole::Client, "Studio");
    return pairing;
}

asio::awaitable<void> changeFollowedFields(ConsoleRig& rig, AppModel& model)
{
    rig.console->observe();
    AmbrelClient::User user;
    user.id = "user-1";
    model.auth.set(AppModel::Auth{AppModel::Auth::SignedIn{user}});
    model.connection.set(ConnectionState{ConnectionState::Connected{}});
    model.localDeviceId = thisMac;
    const Pairing request = requestFromPhone("pairing-1");
    // This Client's pairing with a Proxy, whose key nobody has compared yet.
    const Pairing withProxy = makePairing("pairing-2", "proxy-mac", RoutingHarness::makeDevice(thisMac, DeviceKind::Mac,
        MacRole::Client, "Studio"), PairingStatus::Active);
    model.pairings.set({request, withProxy});
    // A later change of the list writes no line twice.
    Pairing accepted = requestFromPhone("pairing-3");
    accepted.status = PairingStatus::Active;
    model.pairings.set({request, withProxy, accepted});
    model.lastError.set("Something failed.");
    model.lastError.set(std::nullopt);
    AmbrelClient::PairingQR offer{boost::urls::url("https://relay.example"), thisMac, "offer", "key"};
    model.pairingQR.set(offer);
    model.pairingConnectionCode.set("482913");
    model.pairingQR.set(std::nullopt);
    model.auth.set(AppModel::Auth{AppModel::Auth::SignedOut{}});
    model.connection.set(ConnectionState{ConnectionState::Stopped{"revoked"}});

    const std::vector<std::string> expected{
        "auth signed-in user-1",
        "connection connected",
        "pairing-request pairing-1 " + request.sasCode() + " Phone",
        "proxy-code pairing-2 " + withProxy.sasCode() + " Mac",
        "error Something failed.",
        "pairing-link " + std::string(offer.url().buffer()),
        "pairing-code 482913",
        "pairing-link none",
        "auth signed-out",
        "connection stopped revoked",
    };
    EXPECT_EQ(rig.lines, expected);
    co_return;
}

TEST(Console, WritesALinePerChangeOfTheFollowedFields)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Client, ClientExecutionMode::Local);
        ConsoleRig rig(fixture);
        co_await fixture.onMain(changeFollowedFields(rig, *fixture.model));
        co_await fixture.shutDownSessions();
    });
}

asio::awaitable<void> answerLines(ConsoleRig& rig, AppModel& model, const std::filesystem::path& web)
{
    rig.console->observe();
    model.localDeviceId = thisMac;
    model.pairings.set({requestFromPhone("pairing-1")});
    rig.lines.clear();
    const std::pair<std::string, std::string> refused[] = {
        {"hello", "error Unknown command \"hello\"."},
        {"pair now", "error Unknown command \"pair now\"."},
        {"sign-in", "error Unknown command \"sign-in\"."},
        {"server a b", "error \"a b\" is not a server address."},
        {"mode fast", "error Choose the mode \"local\" or \"proxy\"."},
        {"decline pairing-9", "error There is no pairing \"pairing-9\"."},
        {"unpair pairing-1 now", "error Unknown command \"unpair pairing-1 now\"."},
        {"approve pairing-1 half", "error Approve with \"approve <id> [full] [vm <name>]\"."},
        {"approve pairing-1 vm", "error Approve with \"approve <id> [full] [vm <name>]\"."},
        {"approve pairing-9 full vm dev", "error There is no pairing \"pairing-9\"."},
        {"preview start " + web.string(),
            "error Answer preview commands with \"preview approve <folder>\" or \"preview decline <folder>\"."},
    };
    for (const auto& [line, answer] : refused) {
        SCOPED_TRACE(line);
        rig.lines.clear();
        rig.console->handle(line);
        EXPECT_EQ(rig.lines, std::vector<std::string>{answer});
    }

    rig.lines.clear();
    rig.console->handle("   ");
    rig.console->handle("cancel");
    EXPECT_TRUE(rig.lines.empty());
    rig.console->handle("quit");
    EXPECT_EQ(rig.quits, 1);

    rig.console->handle("preview decline " + (web.parent_path() / "other").string());
    co_await rig.untilLines(1);
    rig.console->handle("preview approve " + web.string() + "/");
    co_await rig.untilLines(2);
    const std::vector<std::string> answered{
        "error No preview commands of " + (web.parent_path() / "other").string() + " wait for approval.",
        "preview-approved " + web.string() + " npm run dev",
    };
    EXPECT_EQ(rig.lines, answered);

    EXPECT_FALSE(rig.console->expectsSecret());
    rig.console->handle("sign-in someone@example.com");
    EXPECT_TRUE(rig.console->expectsSecret());
}

TEST(Console, AnswersWhatIsNoCommandWithAnErrorLineAndActsOnPreviewCommands)
{
    TestSupport::TemporaryFolder folder;
    const auto web = folder.path() / "web";
    std::filesystem::create_directories(web);
    std::filesystem::create_directories(folder.path() / "other");
    DispatchHarness::CallLog previewCalls;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Client, ClientExecutionMode::Local, {}, {},
            [&](Ambrel::App::AppModelServices& services) {
                auto previews = std::make_shared<GrantServiceFakes::FakePreviews>(executor, previewCalls);
                previews->pending.push_back({"p", web, "digest-1", {{"npm run dev", web}}});
                services.previews = previews;
            });
        ConsoleRig rig(fixture);
        co_await fixture.onMain(answerLines(rig, *fixture.model, web));
        co_await fixture.shutDownSessions();
    });
}

std::vector<std::string> linesRead(int descriptor)
{
    std::vector<std::string> lines;
    int secretQuestions = 0;
    TestSupport::runOnThreads(1, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(executor);
        auto reading = Ambrel::Program::ConsoleInput::read(
            main, descriptor, [&] {
                ++secretQuestions;
                return false;
            },
            [&](std::string line) { lines.push_back(std::move(line)); });
        co_await Platform::onStrand(main, std::move(reading));
    });
    EXPECT_GE(secretQuestions, lines.empty() ? 0 : 1);
    return lines;
}

TEST(ConsoleInput, ReadsLinesFromAPipeOrAFileUntilTheirEnd)
{
    const std::vector<std::string> expected{"sign-in a@b.c", "pass word ", "", "quit"};
    const std::string text = "sign-in a@b.c\r\npass word \n\nquit";

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(ends[1]);
    EXPECT_EQ(linesRead(ends[0]), expected);
    ::close(ends[0]);

    // The event loop cannot wait on a file: it is read as it is.
    TestSupport::TemporaryFolder folder;
    std::ofstream(folder.path() / "input") << text;
    Platform::UniqueFd file(::open((folder.path() / "input").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(linesRead(file.get()), expected);
}

} // namespace ConsoleTests
