/*
 * Checks the exact lines the console writes for the commands and model changes it meets. Some
 * tests set the model's fields directly, others put a fake service behind the model, and the rest
 * start the real program and talk to it over pipes. In process, a rig collects the written lines
 * and counts quits, and each scenario is a coroutine run on the model's main strand, because those
 * plain members have no lock. Answers are told from change lines by their prefix, and the command
 * tables rest on one command giving exactly one answer. The closing test feeds the line reader
 * alone, from a pipe and from a file.
 */
#include "Ambrel/Program/Console.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/App/ModelHarness.hpp"
#include "Ambrel/App/RelayModelHarness.hpp"
#include "Ambrel/App/Relauncher.hpp"
#include "Ambrel/Dispatch/GrantServiceFakes.hpp"
#include "Ambrel/Program/ConsoleInput.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "Platform/UserDefaults.hpp"
#include "ProgramHarness.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ConsoleTests {

using namespace ModelHarness;
using Ambrel::App::AppModelTestAccess;
using Ambrel::Program::Console;
using AmbrelClient::ConnectionState;

// Given both to the model as its own device id and to the pairings built here; the two must agree
// for a pairing to concern this Mac.
constexpr const char* thisMac = "4E5F6071-8293-44A5-B6B7-C8D9E0F1A2B3";

// A console over the fixture's model whose lines and quits are counted.
struct ConsoleRig {
    // Both callbacks capture `this`, so a rig must stay where it was built and outlive whatever
    // the console still writes.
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
        // The bound counts turns, not time, and running out of them is no failure here: the
        // caller's own check of `lines` must notice. With enough lines already there it returns
        // without suspending.
        for (int turn = 0; turn < 2000 && lines.size() < count; ++turn)
            co_await asio::post(main, asio::use_awaitable);
    }

    // Polls, on the main strand, until some line written since the last clear satisfies
    // `wanted`; the deadline only fails the test.
    asio::awaitable<void> untilLine(const std::function<bool(const std::string&)>& wanted)
    {
        // The timer takes the caller's executor, so the lines are read on the same strand that
        // writes them.
        asio::steady_timer poll(co_await asio::this_coro::executor);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Looks before the first wait, so a line that is already there ends the call at once.
        while (std::ranges::none_of(lines, wanted)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "No awaited line among " << ::testing::PrintToString(lines);
                co_return;
            }
            // The wait frees the strand between looks; without it the console's own tasks could
            // not run and the line would never come.
            poll.expires_after(std::chrono::milliseconds(2));
            co_await poll.async_wait(asio::use_awaitable);
        }
    }

    Platform::Strand main;
    std::vector<std::string> lines;
    int quits = 0;
    // Declared last, so that the lines and the counter its callbacks touch exist before the
    // console is made.
    std::shared_ptr<Console> console;
};

// A pending pairing in which the phone asks for this Mac. The Mac's side gets another name, so a
// line ending in "Phone" proves that the console names the other device and not its own.
Pairing requestFromPhone(std::string id)
{
    Pairing pairing = makePairing(std::move(id), thisMac, RoutingHarness::phoneDevice(), PairingStatus::Pending, false);
    pairing.mac = RoutingHarness::makeDevice(thisMac, DeviceKind::Mac, MacRole::Client, "Studio");
    return pairing;
}

// Nothing in here suspends, so the final comparison also proves that each line is written within
// the change itself and not by a task that runs later.
asio::awaitable<void> changeFollowedFields(ConsoleRig& rig, AppModel& model)
{
    // Must precede the changes. The expected list begins with the sign-in, so observing a fresh
    // model may write nothing of its own.
    rig.console->observe();
    AmbrelClient::User user;
    user.id = "user-1";
    AppModelTestAccess::account(model).auth.set(AppModel::Auth{AppModel::Auth::SignedIn{user}});
    AppModelTestAccess::account(model).connection.set(ConnectionState{ConnectionState::Connected{}});
    AppModelTestAccess::localDeviceId(model) = thisMac;
    // The request and the pairing with the Proxy take different paths: the first is announced as
    // `pairing-request`, the second as `proxy-code`, each with its comparison code.
    const Pairing request = requestFromPhone("pairing-1");
    // This Client's pairing with a Proxy, whose key nobody has compared yet.
    const Pairing withProxy = makePairing("pairing-2", "proxy-mac", RoutingHarness::makeDevice(thisMac, DeviceKind::Mac,
        MacRole::Client, "Studio"), PairingStatus::Active);
    AppModelTestAccess::pairing(model).pairings.set({request, withProxy});
    // A later change of the list writes no line twice.
    Pairing accepted = requestFromPhone("pairing-3");
    // An active pairing with a phone is neither a request nor a Proxy to compare codes with, so
    // pairing-3 must add no line at all.
    accepted.status = PairingStatus::Active;
    AppModelTestAccess::pairing(model).pairings.set({request, withProxy, accepted});
    model.reportError("Something failed.");
    // Clearing the error must stay silent: the list has one `error` line and goes straight on to
    // the link.
    model.clearLastError();
    AmbrelClient::PairingQR offer{boost::urls::url("https://relay.example"), thisMac, "offer", "key"};
    AppModelTestAccess::pairing(model).pairingQR.set(offer);
    AppModelTestAccess::pairing(model).pairingConnectionCode.set("482913");
    // Only the link is withdrawn in words, as `pairing-link none`. The code is still set at this
    // point, and no second `pairing-code` line may follow.
    AppModelTestAccess::pairing(model).pairingQR.set(std::nullopt);
    AppModelTestAccess::account(model).auth.set(AppModel::Auth{AppModel::Auth::SignedOut{}});
    AppModelTestAccess::account(model).connection.set(ConnectionState{ConnectionState::Stopped{"revoked"}});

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
    // Compares the whole list, so an extra line, a missing one or a changed order fails as well as
    // a wrong text.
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

// Runs against a model without a service. The refusals are read right after `handle` returns, so
// they must be written before it does; only the preview commands are waited for.
asio::awaitable<void> answerLines(ConsoleRig& rig, AppModel& model, const std::filesystem::path& web)
{
    rig.console->observe();
    AppModelTestAccess::localDeviceId(model) = thisMac;
    AppModelTestAccess::pairing(model).pairings.set({requestFromPhone("pairing-1")});
    // Drops the request line that setting the pairings has just caused.
    rig.lines.clear();
    // The cases tell the stages of a refusal apart. `server` lacks its argument and gets the
    // usage, while `server a` has one and fails as an address. `approve pairing-1 half` gets the
    // usage although the pairing exists, and `approve pairing-9 full vm dev` is well formed, so
    // only the unknown id is left to complain of.
    const std::pair<std::string, std::string> refused[] = {
        {"hello", "error Unknown command \"hello\"."},
        {"hello there", "error Unknown command \"hello there\"."},
        {"sign-in", "error Usage: sign-in <e-mail>"},
        {"sign-in a@b.c d@e.f", "error Usage: sign-in <e-mail>"},
        {"sign-in-apple now", "error Usage: sign-in-apple"},
        {"cancel now", "error Usage: cancel"},
        {"sign-out now", "error Usage: sign-out"},
        {"server", "error Usage: server <url>"},
        {"server a b", "error Usage: server <url>"},
        {"server a", "error \"a\" is not a server address."},
        {"pair now", "error Usage: pair [stop]"},
        {"pair stop now", "error Usage: pair [stop]"},
        {"approve", "error Usage: approve <id> [full] [vm <name>]"},
        {"approve pairing-1 half", "error Usage: approve <id> [full] [vm <name>]"},
        {"approve pairing-1 vm", "error Usage: approve <id> [full] [vm <name>]"},
        {"approve pairing-1 full full", "error Usage: approve <id> [full] [vm <name>]"},
        {"approve pairing-9 full vm dev", "error There is no pairing \"pairing-9\"."},
        {"decline", "error Usage: decline <id>"},
        {"decline pairing-9", "error There is no pairing \"pairing-9\"."},
        {"unpair", "error Usage: unpair <id>"},
        {"unpair pairing-1 now", "error Usage: unpair <id>"},
        {"codes-match", "error Usage: codes-match <pairing id>"},
        {"mode", "error Usage: mode local|proxy"},
        {"mode fast", "error Usage: mode local|proxy"},
        {"mode local proxy", "error Usage: mode local|proxy"},
        {"join", "error Usage: join <link or code>"},
        {"preview", "error Usage: preview approve|decline <folder>"},
        {"preview start " + web.string(), "error Usage: preview approve|decline <folder>"},
        {"preview approve", "error Usage: preview approve|decline <folder>"},
        {"help me", "error Usage: help"},
        {"quit now", "error Usage: quit"},
    };
    for (const auto& [line, answer] : refused) {
        SCOPED_TRACE(line);
        // Twice: a repeated refusal answers again.
        for (int time = 0; time < 2; ++time) {
            rig.lines.clear();
            rig.console->handle(line);
            EXPECT_EQ(rig.lines, std::vector<std::string>{answer});
        }
    }
    // `quit now` was among the refused lines, and a refused quit must not quit.
    EXPECT_EQ(rig.quits, 0);

    rig.lines.clear();
    // A blank line gets no answer, and `cancel` with nothing to cancel still gets its `ok`. The
    // single line expected below shows both.
    rig.console->handle("   ");
    rig.console->handle("cancel");
    EXPECT_EQ(rig.lines, std::vector<std::string>{"ok cancel"});
    rig.console->handle("quit");
    EXPECT_EQ(rig.quits, 1);

    rig.lines.clear();
    rig.console->handle("help");
    // One help line for each of the fifteen commands; a command added to the console raises this
    // number.
    EXPECT_EQ(rig.lines.size(), 15u);
    EXPECT_EQ(rig.lines.front(),
        "help sign-in <e-mail>: sign in with e-mail; the password follows on the next line. There is no sign-up "
        "here: make an account with Sign Up in Ambrel's window, or on the service's web page if it has one");
    EXPECT_EQ(rig.lines.back(), "help quit: quit Ambrel");

    rig.lines.clear();
    // The folder exists but has no commands waiting, so the refusal is about approval and not
    // about the path. Waiting for the answer before the next command keeps the order of the lines
    // fixed.
    rig.console->handle("preview decline " + (web.parent_path() / "other").string());
    co_await rig.untilLines(1);
    // The trailing slash must not matter: the pending entry holds the folder without it. Three
    // lines are awaited because the earlier error is still in the list.
    rig.console->handle("preview approve " + web.string() + "/");
    co_await rig.untilLines(3);
    // Control characters come out as visible escapes. Written raw, the line break in the command
    // would put `ok quit` on a line of its own, where it would read as an answer, and the escape
    // sequence would act on the terminal.
    const std::vector<std::string> answered{
        "error No preview commands of " + (web.parent_path() / "other").string() + " wait for approval.",
        "preview-approved " + web.string() + " npm run dev\\x1b[2J\\nok quit\\u009b",
        "ok preview",
    };
    EXPECT_EQ(rig.lines, answered);

    // The wish for a secret must be set by the time `handle` returns, since whoever reads the
    // input needs it for the very next line.
    EXPECT_FALSE(rig.console->expectsSecret());
    rig.console->handle("sign-in someone@example.com");
    EXPECT_TRUE(rig.console->expectsSecret());
}

TEST(Console, AnswersEachLineOnceAndActsOnPreviewCommands)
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
                // The command carries an escape sequence, a line break and U+009B, which is the
                // two bytes c2 9b in UTF-8. The `[` ends the first hex escape; a hex digit in its
                // place would be read as part of it.
                previews->pending.push_back({"p", web, "digest-1", {{"npm run dev\x1b[2J\nok quit\xc2\x9b", web}}});
                services.previews = previews;
            });
        ConsoleRig rig(fixture);
        co_await fixture.onMain(answerLines(rig, *fixture.model, web));
        co_await fixture.shutDownSessions();
    });
}

// The restart answer starts with `mode ` instead of `ok `. An error the model reports has the same
// prefix as a refusal, so a failure told both ways counts as two answers and is caught.
bool isAnswer(const std::string& line)
{
    return line.starts_with("ok ") || line.starts_with("error ") || line.starts_with("mode ");
}

// The lines written for `line`, up to a mark sent once its first answer came: a second answer
// written with the first would be among them.
asio::awaitable<std::vector<std::string>> linesFor(ConsoleRig& rig, const std::string& line)
{
    // The refusal of `help me`, which is written as soon as that line is handled. A command whose
    // own answer is this text cannot be tested this way.
    const std::string mark = "error Usage: help";
    rig.lines.clear();
    rig.console->handle(line);
    // The mark may only be sent after the first answer: commands that ask the service answer
    // later, and an early mark would cut their lines off.
    co_await rig.untilLine(isAnswer);
    rig.console->handle("help me");
    co_await rig.untilLine([&](const std::string& written) { return written == mark; });
    // A copy, because the rig's list is cleared for the next command while the caller still holds
    // this one.
    std::vector<std::string> lines = rig.lines;
    lines.erase(std::ranges::find(lines, mark));
    co_return lines;
}

// One row of a command table. `answer` must equal the whole line, while the entries of `along` are
// only prefixes and may appear in any order, so `pairing-code ` fits whatever code the service
// gives.
struct CommandCase {
    std::string line;
    std::string answer;
    // Every change line the command must write as well.
    std::vector<std::string> along = {};
    // How often the command is given, each time with the same answer.
    int times = 1;
};

// A plain function rather than a coroutine, because a failing ASSERT leaves with a bare `return`.
// That early return also keeps `front()` from an empty list.
void expectAnswers(const CommandCase& command, const std::vector<std::string>& lines)
{
    std::vector<std::string> answers;
    std::ranges::copy_if(lines, std::back_inserter(answers), isAnswer);
    ASSERT_EQ(answers.size(), 1u) << command.line << ": " << ::testing::PrintToString(lines);
    EXPECT_EQ(answers.front(), command.answer) << command.line;
    for (const auto& line : command.along)
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& written) { return written.starts_with(line); }))
            << command.line << ": " << line << " not in " << ::testing::PrintToString(lines);
}

asio::awaitable<void> runCommands(ConsoleRig& rig, const std::vector<CommandCase>& commands)
{
    // No SCOPED_TRACE: its thread's trace would not be the one it ends on.
    for (const auto& command : commands) {
        // Repeats show that the same refusal is written again even though its text has not changed
        // since the last time.
        for (int time = 0; time < command.times; ++time)
            expectAnswers(command, co_await linesFor(rig, command.line));
    }
}

// Tables built outside the coroutine below: g++ 12 cannot build them in one.
std::vector<CommandCase> signedOutCommands()
{
    return {
        {"mode proxy", "error Sign in before choosing a mode.", {}, 2},
        {"pair", "error Not signed in", {}, 2},
        {"join zzz", "error Choose Proxy mode first.", {}, 2},
        {"server http://example.com", "error The service address must use https.", {}, 2},
        {"sign-out", "ok sign-out"},
        {"pair stop", "ok pair stop"},
        {"cancel", "ok cancel"},
    };
}

// The order of the rows matters: `pair stop` withdraws the link that `pair` made, and `server`
// comes last because it signs this Mac out, which the rows before it could not bear.
std::vector<CommandCase> signedInCommands(const std::string& otherServer)
{
    // The answers for pairing-1, pairing-2 and pairing-3 rely on the replies scripted for the fake
    // service. `decline pairing-2` runs twice and uses up both of its scripted 404 replies.
    return {
        {"mode local", "ok mode"},
        {"pair", "ok pair", {"pairing-link ambrel:", "pairing-code "}},
        {"pair stop", "ok pair stop", {"pairing-link none"}},
        {"approve pairing-1", "ok approve"},
        {"decline pairing-2", "error No such pairing.", {}, 2},
        {"unpair pairing-3", "ok unpair"},
        {"mode proxy", "mode proxy restarting"},
        {"server " + otherServer, "ok server", {"auth signed-out"}},
    };
}

// The line stays empty because it serves only the failure messages; the password itself goes in
// through `linesFor`.
CommandCase passwordCase(std::string answer, std::vector<std::string> along)
{
    return {"", std::move(answer), std::move(along)};
}

// Goes through the stages in order: signed out, refused twice, signed in, then the commands that
// need pairings. Both counters belong to the relauncher, not to the rig.
asio::awaitable<void> answerCommandsWithTheServiceBehind(
    ConsoleRig& rig, RelayModelHarness::RelayModel& relay, int& restarts, int& quits)
{
    using RelayModelHarness::json;
    auto& fake = relay.fake;
    AppModel& model = relay.model;
    rig.console->observe();
    const std::string address = fake.address();
    fake.signedInAccount("ada@example.com");
    co_await runCommands(rig, signedOutCommands());

    for (int time = 0; time < 2; ++time) {
        // Handled directly and not through `linesFor`, which would wait for an answer: this line
        // gets none until the password has followed.
        rig.console->handle("sign-in ada@example.com");
        // `wrong` must be taken as the password. Read as a command it would be answered as
        // unknown.
        const auto lines = co_await linesFor(rig, "wrong");
        expectAnswers(passwordCase("error Incorrect email or password.", {"sign-in connecting " + address}), lines);
    }
    const TestSupport::TestDevice phone{"phone-1", "Phone", DeviceKind::IOS};
    rig.console->handle("sign-in ada@example.com");
    const auto signingIn = co_await linesFor(rig, "secret");
    expectAnswers(passwordCase("ok sign-in", {"sign-in connecting " + address, "auth signed-in "}), signingIn);
    // The id is known only after the sign-in, so the records that name this Mac cannot be built
    // earlier.
    const std::string mac = model.localDeviceId().value_or("");
    const json macRecord = RelayModelHarness::thisMacRecord(mac);
    const json phoneRecord = RelayModelHarness::deviceRecord(phone);
    relay.servePairings(json::array({
        RelayModelHarness::pairingRecord("pairing-1", macRecord, phoneRecord, "pending", false),
        RelayModelHarness::pairingRecord("pairing-2", macRecord, phoneRecord),
        RelayModelHarness::pairingRecord("pairing-3", macRecord, phoneRecord),
    }));
    // The replies must be scripted before the commands run: a confirm for `approve pairing-1`, a
    // delete for `unpair pairing-3`, and for `decline pairing-2` an error whose message is to
    // reach the console word for word.
    fake.script(json{{"method", "POST"}, {"path", "/v1/pairings/pairing-1/confirm"},
        {"body", RelayModelHarness::pairingRecord("pairing-1", macRecord, phoneRecord)}});
    fake.script(json{{"method", "DELETE"}, {"path", "/v1/pairings/pairing-3"}, {"body", json::object()}});
    fake.script(json{{"method", "DELETE"}, {"path", "/v1/pairings/pairing-2"}, {"status", 404}, {"times", 2},
        {"body", {{"error", {{"code", "not_found"}, {"message", "No such pairing."}}}}}});
    // Brings the three pairings into the model first; `approve`, `decline` and `unpair` refuse an
    // id that is not in its list.
    co_await model.refreshPairings();
    EXPECT_EQ(model.pairing().pairings.get().size(), 3u);

    co_await runCommands(rig, signedInCommands(fake.address("localhost")));
    // Of all the commands given, only `mode proxy` may restart: the refused tries while signed out
    // and the `mode local` that changes nothing must not count.
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(quits, 1);
    co_await relay.finish();
}

TEST(Console, AnswersEachCommandOnceWithTheServiceBehind)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    // Stored before the model is built, so the `proxy` found at the end can only have been written
    // by the command.
    defaults.set("AmbrelClientExecutionMode", "local");
    int restarts = 0;
    int quits = 0;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModelHarness::RelayModel relay(executor, folder.path(), fake);
        // The callbacks only count, so the test process itself goes on, and `/bin/true` does
        // nothing if it is started.
        relay.model.setRelauncher(std::make_shared<Ambrel::App::Relauncher>(Ambrel::App::Relauncher{
            defaults, ::getpid(), "/bin/true", {}, [&] { ++quits; }, "/bin/sh", [&] { ++restarts; }}));
        ConsoleRig rig(relay.fixture);
        co_await relay.onMain(answerCommandsWithTheServiceBehind(rig, relay, restarts, quits));
    });
    EXPECT_EQ(defaults.string("AmbrelClientExecutionMode"), "proxy");
}

// A pairing that turns active while the first offer is asked for ends the refresh without a
// word: `pair` still answers, at its limit.
asio::awaitable<void> answerAPairWhoseRefreshEndedUnseen(
    ConsoleRig& rig, RelayModelHarness::RelayModel& relay, TestSupport::ManualWaitClock& clock, const std::string& mac)
{
    using RelayModelHarness::json;
    AppModel& model = relay.model;
    rig.console->observe();
    bool activated = false;
    // Tells the test when the activation has reached the model; advancing the clock earlier would
    // not show the case.
    model.observeNewDevices([&](const std::string&) { activated = true; });
    // Later than the activation below, and unwatched by then.
    relay.fake.script(json{{"method", "POST"}, {"path", "/v1/pairing-offers"}, {"delay", 3000},
        {"body", {{"offerToken", "late"}, {"connectionCode", "late"}, {"expiresAt", "2099-01-01T00:00:00.000Z"}}}});
    rig.lines.clear();
    rig.console->handle("pair");
    // The wait must be registered before the clock moves, or the advance would pass it by and the
    // limit would never come.
    co_await clock.untilPending(Console::firstOfferLimit);
    const TestSupport::TestDevice phone{"phone-1", "Phone", DeviceKind::IOS};
    relay.sendControl(mac, {{"type", "pairing.updated"}, {"pairing", RelayModelHarness::pairingRecord("pairing-1",
                                  RelayModelHarness::thisMacRecord(mac), RelayModelHarness::deviceRecord(phone))}});
    co_await relay.until([&] { return activated; });
    // Stops one second short of the limit. The turns that follow give a hasty answer the chance to
    // appear, and none may.
    clock.advance(Console::firstOfferLimit - std::chrono::seconds(1));
    co_await rig.untilLines(1);
    EXPECT_TRUE(std::ranges::none_of(rig.lines, isAnswer)) << ::testing::PrintToString(rig.lines);
    clock.advance(std::chrono::seconds(1));
    co_await rig.untilLine(isAnswer);
    // The whole list is compared, so neither the activation nor the late offer may have written a
    // line beside the error.
    EXPECT_EQ(rig.lines, std::vector<std::string>{"error " + std::string(Console::noOfferInTime)});
}

TEST(Console, PairAnswersWhenTheRefreshEndsBeforeItsFirstOffer)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto clock = std::make_shared<TestSupport::ManualWaitClock>();
        RelayModelHarness::RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local,
            {}, std::make_shared<Platform::InMemorySecretStorage>(),
            [&](Ambrel::App::AppModelServices& services) { services.waitClock = clock; });
        // Signed in before the rig exists, so no line of the sign-in gets among those compared
        // later.
        const std::string mac = co_await relay.signIn();
        ConsoleRig rig(relay.fixture);
        co_await relay.onMain(answerAPairWhoseRefreshEndedUnseen(rig, relay, *clock, mac));
        co_await relay.finish();
    });
}

// A port on which nothing listens: held bound, so that nobody else takes it meanwhile.
struct DeadPort {
    // Binding to port 0 lets the system pick a free one, and `getsockname` reads back which it
    // was. `listen` is never called, so connections to it are refused.
    DeadPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
        // The system reports the port in network byte order; the address text needs the host's.
        port = ntohs(address.sin_port);
    }
    Platform::UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    unsigned short port = 0;
};

// The program retries an unreachable service for some twenty seconds: `cancel` ends the
// sign-in at once, and the abandoned call says nothing later.
TEST(ConsoleProgram, CancelEndsASignInThatWaitsForAnUnreachableService)
{
    ProgramHarness::ProgramHome home;
    // Must live to the end of the test, because closing the socket would free the port for others.
    const DeadPort dead;
    const std::string address = "http://127.0.0.1:" + std::to_string(dead.port);
    home.storeDefault("serverURL", address);
    auto program = home.startWithConsole({"--headless"});
    ProgramHarness::ConsoleLines console(program);
    EXPECT_EQ(console.waitForLine("auth "), "auth signed-out");
    console.send("sign-in someone@example.com");
    console.send("password");
    EXPECT_EQ(console.waitForLine("sign-in "), "sign-in connecting " + address);
    // This `cancel` is answered by the change to signed out alone. The next one finds nothing to
    // end and says `ok cancel`, which is why that line is expected once and not twice.
    console.send("cancel");
    EXPECT_EQ(console.waitForLine("auth "), "auth signed-out");
    console.send("cancel");
    EXPECT_EQ(console.waitForLine("ok "), "ok cancel");
    // The end of the input quits.
    ::close(program.input().release());
    EXPECT_EQ(ProgramHarness::exitStatus(program.wait()), 0);
    // No such line is ever written: the call serves to read the rest of the output, so that a late
    // word from the abandoned sign-in would be seen.
    console.waitForLine("the end");
    // Starts at the connecting line, leaving out what the program wrote while starting.
    std::vector<std::string> afterConnecting(
        std::ranges::find(console.lines(), "sign-in connecting " + address), console.lines().end());
    const std::vector<std::string> expected{"sign-in connecting " + address, "auth signed-out", "ok cancel"};
    EXPECT_EQ(afterConnecting, expected);
}

// The program with a console, signed out, against the fake service.
struct PipedConsole {
    PipedConsole() { home.storeDefault("serverURL", fake.address()); }

    // The commands' answers, once the program has ended with status 0.
    std::vector<std::string> answersToTheEnd()
    {
        // Waits for a line that does not come and so collects all output up to its end, before the
        // answers are picked out.
        console.waitForLine("the end");
        EXPECT_EQ(ProgramHarness::exitStatus(program.wait()), 0);
        std::vector<std::string> answers;
        std::ranges::copy_if(console.lines(), std::back_inserter(answers),
            [](const std::string& line) { return line.starts_with("ok ") || line.starts_with("error "); });
        return answers;
    }

    TestSupport::FakeService fake;
    ProgramHarness::ProgramHome home;
    Platform::ChildProcess program = home.startWithConsole({"--headless"});
    ProgramHarness::ConsoleLines console{program};
};

// Commands that wait for the model, piped with the end of input right behind them.
TEST(ConsoleProgram, AnswersEveryPipedCommandBeforeTheEndOfInputQuits)
{
    PipedConsole run;
    for (int index = 0; index < 5; ++index) {
        run.console.send("server " + run.fake.address());
        run.console.send("sign-out");
    }
    ::close(run.program.input().release());
    // The two answers alternate, so a pair that changed places shows as well as one that got lost.
    std::vector<std::string> expected;
    for (int index = 0; index < 5; ++index)
        expected.insert(expected.end(), {"ok server", "ok sign-out"});
    EXPECT_EQ(run.answersToTheEnd(), expected);
}

// `quit` read in the same write as the commands before it: each of them answers first, in order.
TEST(ConsoleProgram, QuitAnswersEveryCommandReadBeforeIt)
{
    PipedConsole run;
    // `approve` is refused for its form, while the two `pair` lines have to ask the model. `ok
    // quit` must still come last, so quitting waits for them.
    const std::string piped = "approve\npair\npair\nquit\n";
    // A single write puts all four lines before the reader together. The input stays open
    // afterwards, so it is `quit` and not the end of input that ends the program.
    ASSERT_EQ(::write(run.program.input().get(), piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
    const std::vector<std::string> expected{
        "error Usage: approve <id> [full] [vm <name>]", "error Not signed in", "error Not signed in", "ok quit"};
    EXPECT_EQ(run.answersToTheEnd(), expected);
}

std::vector<std::string> linesRead(int descriptor)
{
    std::vector<std::string> lines;
    int secretQuestions = 0;
    TestSupport::runOnThreads(1, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(executor);
        // The coroutine does not start until it is awaited on the strand below; there it runs
        // until the descriptor's end and hands over one line at a time.
        auto reading = Ambrel::Program::ConsoleInput::read(
            main, descriptor, [&] {
                ++secretQuestions;
                // No line counts as a secret here, so passwords and commands are read alike.
                return false;
            },
            [&](std::string line) { lines.push_back(std::move(line)); });
        co_await Platform::onStrand(main, std::move(reading));
    });
    // The reader must ask at least once when it delivers lines; for empty input no question is
    // demanded.
    EXPECT_GE(secretQuestions, lines.empty() ? 0 : 1);
    return lines;
}

TEST(ConsoleInput, ReadsLinesFromAPipeOrAFileUntilTheirEnd)
{
    // A carriage return before the line break is dropped, the space after `pass word` is kept, an
    // empty line counts as a line, and `quit` is delivered although no line break follows it.
    const std::vector<std::string> expected{"sign-in a@b.c", "pass word ", "", "quit"};
    const std::string text = "sign-in a@b.c\r\npass word \n\nquit";

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The text is small enough for the pipe to hold, so it can be written before anyone reads.
    // Closing this end afterwards is what gives the reader its end of input.
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(ends[1]);
    EXPECT_EQ(linesRead(ends[0]), expected);
    ::close(ends[0]);

    // The event loop cannot wait on a file: it is read as it is.
    TestSupport::TemporaryFolder folder;
    // The stream is a temporary, so the text is flushed and the file closed before it is opened
    // for reading.
    std::ofstream(folder.path() / "input") << text;
    Platform::UniqueFd file(::open((folder.path() / "input").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(linesRead(file.get()), expected);
}

} // namespace ConsoleTests
