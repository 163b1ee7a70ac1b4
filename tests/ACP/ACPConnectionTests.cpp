/*
 * Drives an ACPConnection against an in-memory transport, with the tests playing the agent. Bodies
 * passed to deliver enter the channel that the connection reads, and whatever the connection
 * writes lands in the transport's sent lists. Everything runs as coroutines on one executor, so a
 * test starts work, lets settle give the other coroutines turns until a condition holds, and then
 * checks the shared state. Requests run as separate coroutines that report into an Outcome, which
 * lets a test hold several open at once. A test that starts the read loop must also end it,
 * through endInput, stop or a failure, or the context keeps having work.
 */
#include "ACP/ACPConnection.hpp"
#include "ACP/JSONRPCError.hpp"
#include "ACP/TransportError.hpp"
#include "AsyncTestSupport.hpp"
#include "Platform/Logger.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace ACPConnectionTests {

using namespace ACP;
using Foundation::JSONValue;

namespace {

// Coroutines cannot use ASSERT_*, which returns from a plain function.
#define CO_ASSERT_TRUE(condition)                      \
    if (!(condition)) {                                \
        ADD_FAILURE() << "failed: " #condition;        \
        co_return;                                     \
    }

using TestSupport::runToEnd;

// Raw text in both directions; the tests write the agent's side by hand.
class MemoryTransport : public ACPTransport {
public:
    // At most 64 bodies can wait unread. deliver and endInput ignore the result of try_send, so a
    // test that queues more than that before the connection reads would lose the rest without any
    // failure here.
    explicit MemoryTransport(asio::any_io_executor executor)
        : incoming_(executor, 64)
    {
    }
    IncomingBodies& incoming() override { return incoming_; }
    // The refusal is checked before anything is recorded, so a refused body never shows up in
    // sent. Parsing comes before the move because it needs the text, and it throws on a body that
    // is not JSON, which keeps sent and sentText the same length and in the same order.
    asio::awaitable<void> send(std::string body) override
    {
        if (refuseSends)
            throw TransportError::closed();
        sent.push_back(nlohmann::json::parse(body));
        sentText.push_back(std::move(body));
        co_return;
    }
    asio::awaitable<void> close() override
    {
        ++closeCount;
        co_return;
    }

    void deliver(const std::string& body) { incoming_.try_send(boost::system::error_code{}, body); }
    // The end is queued behind bodies that are already waiting, so the connection still reads
    // those first and then receives the eof error in place of a body.
    void endInput() { incoming_.try_send(asio::error::eof, std::string()); }

    std::vector<nlohmann::json> sent;
    std::vector<std::string> sentText;
    int closeCount = 0;
    bool refuseSends = false;

private:
    IncomingBodies incoming_;
};

class ScriptedHandler : public ACPClientHandler {
public:
    // Must be set before a request arrives, since calling an empty std::function throws. What it
    // throws leaves handleRequest through the co_await, which is how a test makes a request fail.
    std::function<JSONValue(const std::string&)> answer;
    std::vector<std::string> notifications;

    asio::awaitable<JSONValue> handleRequest(std::string method, std::optional<JSONValue>) override
    {
        co_return answer(method);
    }
    asio::awaitable<void> handleNotification(std::string method, std::optional<JSONValue>) override
    {
        notifications.push_back(std::move(method));
        co_return;
    }
};

// Result of one request, written once by its completion handler. value has meaning only when done
// is set and error is null.
struct Outcome {
    bool done = false;
    JSONValue value;
    std::exception_ptr error;
};

// Runs the request as its own coroutine, so the calling test is not suspended until the reply
// comes. The completion handler shares ownership of the Outcome and can still write to it after
// the test has let go of its copy.
std::shared_ptr<Outcome> startRequest(asio::any_io_executor executor, ACPConnection& connection, const char* method)
{
    auto outcome = std::make_shared<Outcome>();
    asio::co_spawn(executor, connection.request(method, std::nullopt),
        [outcome](std::exception_ptr error, JSONValue value) {
            outcome->done = true;
            outcome->error = error;
            outcome->value = std::move(value);
        });
    return outcome;
}

// Lets the other tasks of the one-thread context run until the condition holds.
asio::awaitable<bool> settle(asio::any_io_executor executor, std::function<bool()> condition)
{
    // Each post puts this coroutine behind the handlers that are already queued, so they get to
    // run before the condition is looked at again. The bound turns a condition that never comes
    // true into a false result instead of a hang. It counts turns, not time, so it does not suit
    // conditions that depend on a timer.
    for (int turn = 0; turn < 10000; ++turn) {
        if (condition())
            co_return true;
        co_await asio::post(executor, asio::use_awaitable);
    }
    // The last turn may have made the condition true, so it is checked once more after the loop.
    co_return condition();
}

// Needs an outcome whose error is set: rethrowing a null exception_ptr is undefined behaviour.
// Call it only once the request is done and known to have failed.
std::string failureText(const Outcome& outcome)
{
    try {
        std::rethrow_exception(outcome.error);
    } catch (const std::exception& error) {
        return error.what();
    }
}

struct Fixture {
    explicit Fixture(asio::any_io_executor executor)
        : transport(std::make_shared<MemoryTransport>(executor))
        , connection(ACPConnection::make(executor, transport))
    {
    }
    // Has to stay declared before connection: members are initialised in declaration order, and
    // connection is built from transport.
    std::shared_ptr<MemoryTransport> transport;
    std::shared_ptr<ACPConnection> connection;
};

} // namespace

// Replies are paired by id and not by order of arrival: request 2 is answered before request 1.
// The bodies in between check what must not complete a request.
TEST(ACPConnection, NumbersRequestsAndPairsReplies)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        std::vector<std::pair<bool, std::string>> traced;
        ACPConnection::Trace trace = [&traced](bool outgoing, const std::string& text) {
            traced.emplace_back(outgoing, text);
        };
        // Set before start and before the first request, so that the trace sees every message and
        // the count further down is exact.
        co_await fixture.connection->setTrace(std::move(trace));
        co_await fixture.connection->start();
        // The second start is deliberate: the rest of the test expects the same behaviour as after
        // a single one.
        co_await fixture.connection->start();
        auto first = startRequest(executor, *fixture.connection, "session/new");
        auto second = startRequest(executor, *fixture.connection, "b");
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return fixture.transport->sent.size() == 2; }));
        EXPECT_EQ(fixture.transport->sent[0]["id"], 1);
        EXPECT_EQ(fixture.transport->sent[1]["id"], 2);
        // Looks at the raw text because parsing would hide the difference between a plain slash
        // and an escaped one; the method has to be written as session/new.
        EXPECT_NE(fixture.transport->sentText[0].find("\"session/new\""), std::string::npos);

        // Three bodies in one go. The first is not JSON and must not end the reading, the second
        // has the text id "1" and must not match the integer 1, and the third has neither result
        // nor error and completes request 2 with null. Bodies are read in order, so once request 2
        // is done the two before it have been dealt with, which gives the check on the first
        // request its meaning.
        fixture.transport->deliver("not json");
        fixture.transport->deliver(R"({"jsonrpc":"2.0","id":"1","result":"for a text id"})");
        fixture.transport->deliver(R"({"jsonrpc":"2.0","id":2})");
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return second->done; }));
        EXPECT_FALSE(second->error);
        EXPECT_TRUE(second->value.isNull());
        EXPECT_FALSE(first->done) << "a text id does not answer an integer one";

        // With both a result and an error present the error wins, and its code, message and data
        // reach the caller unchanged.
        fixture.transport->deliver(R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":-5,"message":"no","data":[1]}})");
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return first->done; }));
        try {
            std::rethrow_exception(first->error);
        } catch (const JSONRPCError& error) {
            EXPECT_EQ(error, JSONRPCError(-5, "no", JSONValue::array({1})));
        } catch (...) {
            ADD_FAILURE() << "expected the agent's error";
        }
        // Two requests written plus four bodies delivered make six. The unreadable body counts
        // too, so tracing happens before parsing; it is the first incoming one and therefore has
        // index 2. The size is asserted first because that index is used next.
        CO_ASSERT_TRUE(traced.size() == 6u);
        // The read loop ends with the input, so that the context runs out of work.
        EXPECT_EQ(traced[2], std::make_pair(false, std::string("not json")));
        fixture.transport->endInput();
    });
}

TEST(ACPConnection, ServesTheAgentsRequests)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        co_await fixture.connection->start();
        // No handler has been set yet, so the connection answers by itself with -32601 and names
        // the method. The id was text and has to come back as text.
        fixture.transport->deliver(R"({"jsonrpc":"2.0","id":"early","method":"fs/read_text_file"})");
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return fixture.transport->sent.size() == 1; }));
        EXPECT_EQ(fixture.transport->sent[0], nlohmann::json::parse(R"({"jsonrpc":"2.0","id":"early",
            "error":{"code":-32601,"message":"Method not found: fs/read_text_file"}})"));

        auto handler = std::make_shared<ScriptedHandler>();
        handler->answer = [](const std::string& method) -> JSONValue {
            if (method == "plain")
                throw std::runtime_error("boom");
            if (method == "rpc")
                throw JSONRPCError(7, "seven", JSONValue("why"));
            return JSONValue::object({{"ok", true}});
        };
        // The connection gets only a weak reference, so the local shared_ptr must live for as long
        // as requests are to be answered.
        std::weak_ptr<ACPClientHandler> weakHandler = handler;
        co_await fixture.connection->setHandler(std::move(weakHandler));
        fixture.transport->deliver(R"({"jsonrpc":"2.0","id":1,"method":"plain"})");
        fixture.transport->deliver(R"({"jsonrpc":"2.0","id":2,"method":"rpc"})");
        fixture.transport->deliver(R"({"jsonrpc":"2.0","id":3,"method":"fine"})");
        fixture.transport->deliver(R"({"jsonrpc":"2.0","method":"note"})");
        // Four is the early reply plus one for each of the three requests. The notification has no
        // id and gets no reply.
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return fixture.transport->sent.size() == 4; }));
        // Keyed by id so that the checks do not depend on the order in which the three replies
        // were written. Index 0 is skipped because it holds the early reply, whose id is text and
        // would make get<int> throw.
        std::map<int, nlohmann::json> replies;
        for (std::size_t index = 1; index < 4; ++index)
            replies[fixture.transport->sent[index]["id"].get<int>()] = fixture.transport->sent[index];
        // An ordinary exception becomes -32603 with its what() text, while a thrown JSONRPCError
        // keeps its own code, message and data.
        EXPECT_EQ(replies[1]["error"], nlohmann::json::parse(R"({"code":-32603,"message":"boom"})"));
        EXPECT_EQ(replies[2]["error"], nlohmann::json::parse(R"({"code":7,"message":"seven","data":"why"})"));
        EXPECT_EQ(replies[3]["result"], nlohmann::json::parse(R"({"ok":true})"));
        EXPECT_EQ(handler->notifications, std::vector<std::string>{"note"});
        fixture.transport->endInput();
    });
}

// The program's end can overtake an agent's start: the io_context then destroys the task
// that holds the connection after it has shut its channels down, and the connection's end must
// wake its waiting request without touching them.
TEST(ACPConnection, AnEndingContextDestroysAWaitingRequestQuietly)
{
    // Declared outside the block so that it can be checked after the io_context has been
    // destroyed; getting that far without a crash is the main point of the test.
    bool sent = false;
    {
        asio::io_context io;
        auto transport = std::make_shared<MemoryTransport>(io.get_executor());
        // The connection is a by-value parameter and so lives in the coroutine's frame. No local
        // variable keeps a second reference, which leaves the destruction of the frame to release
        // it.
        auto caller = [](std::shared_ptr<ACPConnection> connection) -> asio::awaitable<void> {
            co_await connection->request("initialize", std::nullopt);
        };
        asio::co_spawn(io, caller(ACPConnection::make(io.get_executor(), transport)), asio::detached);
        // Runs single handlers until the request has been written, and no further: no reply ever
        // comes, so a plain run() could wait without end.
        for (int turn = 0; turn < 1000 && transport->sent.empty(); ++turn)
            io.run_one();
        sent = !transport->sent.empty();
        io.stop();
    }
    EXPECT_TRUE(sent);
}

// Once the input has ended, waiting requests fail and later ones are refused at once, while
// notifications still go to the transport.
TEST(ACPConnection, EndOfInputFailsEveryWaitingRequest)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        co_await fixture.connection->start();
        auto first = startRequest(executor, *fixture.connection, "a");
        auto second = startRequest(executor, *fixture.connection, "b");
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return fixture.transport->sent.size() == 2; }));
        fixture.transport->endInput();
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return first->done && second->done; }));
        EXPECT_EQ(failureText(*first), "Agent connection closed");
        EXPECT_EQ(failureText(*second), "Agent connection closed");

        auto third = startRequest(executor, *fixture.connection, "c");
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return third->done; }));
        EXPECT_EQ(failureText(*third), "Agent connection closed");
        EXPECT_EQ(fixture.transport->sent.size(), 2u) << "refused without being written";

        // The exact count covers the whole sequence of end of input and two close calls, so an
        // additional or a skipped close of the transport changes it.
        co_await fixture.connection->close();
        co_await fixture.connection->close();
        EXPECT_EQ(fixture.transport->closeCount, 2);
        // Without this the transport would accept the notification and notifyFailure would stay
        // empty. The error seen below is the one that send throws, passed on by notify.
        fixture.transport->refuseSends = true;
        std::string notifyFailure;
        try {
            co_await fixture.connection->notify("session/cancel", std::nullopt);
        } catch (const TransportError& error) {
            notifyFailure = error.what();
        }
        EXPECT_EQ(notifyFailure, "Agent connection closed") << "the transport decides after shutdown";
        co_await fixture.connection->stop();
    });
}

namespace {

class ThrowingHandler : public ACPClientHandler {
public:
    asio::awaitable<JSONValue> handleRequest(std::string, std::optional<JSONValue>) override { co_return JSONValue(); }
    asio::awaitable<void> handleNotification(std::string, std::optional<JSONValue>) override
    {
        ++calls;
        // The co_return after the throw makes this function a coroutine. Because of it the
        // exception appears when the connection awaits the result, and not during the call itself.
        throw std::runtime_error("handler broke");
        co_return;
    }
    int calls = 0;
};

} // namespace

TEST(ACPConnection, AThrowingNotificationHandlerCostsOnlyItsNotification)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto handler = std::make_shared<ThrowingHandler>();
        std::weak_ptr<ACPClientHandler> weakHandler = handler;
        co_await fixture.connection->setHandler(std::move(weakHandler));
        co_await fixture.connection->start();
        auto waiting = startRequest(executor, *fixture.connection, "a");
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return fixture.transport->sent.size() == 1; }));
        // Two failing notifications come before the reply. If either of them ended the read loop,
        // the reply would not be read and the request would not get its value.
        fixture.transport->deliver(R"({"jsonrpc":"2.0","method":"session/update"})");
        fixture.transport->deliver(R"({"jsonrpc":"2.0","method":"session/update"})");
        fixture.transport->deliver(R"({"jsonrpc":"2.0","id":1,"result":"still read"})");
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return waiting->done; }));
        EXPECT_EQ(waiting->value, JSONValue("still read"));
        EXPECT_EQ(handler->calls, 2);
        fixture.transport->endInput();
        co_await fixture.connection->stop();
    }, std::chrono::seconds(10));
}

TEST(ACPConnection, AFailureThatEndsTheReadLoopClosesTheConnection)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        // Throws for incoming messages only, so the request is still written and the failure hits
        // the reading of its reply. The request then fails as closed although a matching reply had
        // been delivered.
        ACPConnection::Trace trace = [](bool outgoing, const std::string&) {
            if (!outgoing)
                throw std::bad_alloc();
        };
        co_await fixture.connection->setTrace(std::move(trace));
        co_await fixture.connection->start();
        auto waiting = startRequest(executor, *fixture.connection, "a");
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return fixture.transport->sent.size() == 1; }));
        fixture.transport->deliver(R"({"jsonrpc":"2.0","id":1,"result":{}})");
        // Nobody reads the agent's output any more, so the transport is closed too.
        CO_ASSERT_TRUE(co_await settle(executor, [&] { return waiting->done && fixture.transport->closeCount == 1; }));
        EXPECT_EQ(failureText(*waiting), "Agent connection closed");
        EXPECT_TRUE(fixture.connection->isClosed());
        co_await fixture.connection->stop(); // Returns although the input never ends.
    }, std::chrono::seconds(10));
}

TEST(ACPConnection, LogsTheSizeAndPositionOfAnUnreadableMessageNotItsText)
{
    TestSupport::TemporaryFolder folder;
    const auto logFile = folder.path() / "log";
    Platform::Logger::setLogFile(logFile.string());
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        co_await fixture.connection->start();
        // Each body is unreadable in a different way: broken JSON, JSON with an id of the wrong
        // type, and JSON that is no object. All three contain the word secret, so one search of
        // the log is enough to find copied text.
        fixture.transport->deliver(R"({"jsonrpc":"2.0","secret":tru})");
        fixture.transport->deliver(R"({"jsonrpc":"2.0","id":{"secret":1}})");
        fixture.transport->deliver(R"(["secret"])");
        // The bodies and the end of input are queued before stop is awaited, and the log must hold
        // all three lines afterwards, so stop must not discard input that is already waiting.
        fixture.transport->endInput();
        co_await fixture.connection->stop();
    }, std::chrono::seconds(10));
    Platform::Logger::setLogFile(""); // Cannot be opened: lines go to standard error only again.
    const std::string log = TestSupport::readFile(logFile);
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    // The body has 30 bytes, and the brace that cuts tru short is the last of them, at offset 29
    // counted from zero. For the second body the position is the member id, without the key inside
    // it.
    EXPECT_NE(log.find("Dropped an unreadable message: 30 bytes, not JSON at offset 29"), std::string::npos) << log;
    EXPECT_NE(log.find("Dropped an unreadable message: 35 bytes, unexpected value at id"), std::string::npos) << log;
    EXPECT_NE(log.find("Dropped an unreadable message: 10 bytes, not a message"), std::string::npos) << log;
}

} // namespace ACPConnectionTests
