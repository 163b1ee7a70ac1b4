/*
 * Replaces the VM execution in session tests with one that logs every call as a string, in order,
 * and answers with fixed results. The factory hands out these fakes, gives each the next queued
 * start failure, and shares ownership of them so a test can still read their calls after the
 * session lets go.
 */
#pragma once

#include "Ambrel/Execution/VMExecution.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SessionTestSupport {

// An execution environment that records what it is asked and connects at once, or fails to
// when told to. The factory keeps every execution it made.
class FakeExecution : public Ambrel::Execution::VMExecution {
public:
    explicit FakeExecution(Setup setup)
        : setup(std::move(setup))
    {
    }

    asio::awaitable<Foundation::JSONValue> start() override
    {
        // Logged before the failure is thrown, so a refused start still appears in the calls.
        calls.push_back("start");
        if (startFailure)
            std::rethrow_exception(startFailure);
        co_return Foundation::JSONValue::object({{"ok", true}});
    }
    asio::awaitable<void> resumeTurn() override { return record("resumeTurn"); }
    asio::awaitable<std::string> snapshotCode() override
    {
        calls.push_back("snapshotCode");
        co_return "tree";
    }
    asio::awaitable<std::optional<std::string>> restoreCode(std::string tree) override
    {
        calls.push_back("restoreCode " + tree);
        co_return std::nullopt;
    }
    asio::awaitable<void> finishIOSJobs() override { return record("finishIOSJobs"); }
    asio::awaitable<Foundation::JSONValue> callTool(std::string name, Foundation::JSONValue) override
    {
        // Only the tool's name is logged; the arguments are dropped.
        calls.push_back("callTool " + name);
        co_return Foundation::JSONValue::object({});
    }
    asio::awaitable<void> stopTurn() override { return record("stopTurn"); }
    asio::awaitable<void> verifyAccess() override { return record("verifyAccess"); }
    asio::awaitable<void> close() override
    {
        calls.push_back("close");
        if (closed)
            co_return;
        // Set before the await, so a close made while onExpire is running returns at once.
        // Repeated closes are all logged, but onExpire runs once.
        closed = true;
        if (setup.onExpire)
            co_await setup.onExpire();
    }

    Setup setup;
    std::vector<std::string> calls;
    std::exception_ptr startFailure;
    bool closed = false;

private:
    // Being an asio coroutine, this logs when awaited, not when called. The string is taken by
    // value so that it lives in the coroutine until then.
    asio::awaitable<void> record(std::string call)
    {
        calls.push_back(std::move(call));
        co_return;
    }
};

struct FakeExecutionFactory {
    // Refuses a setup as the real initialiser does.
    Ambrel::Execution::VMExecutionFactory factory()
    {
        // Captures this, so the factory object must outlive the function it returns and stay in
        // place.
        return [this](Ambrel::Execution::VMExecution::Setup setup) {
            Ambrel::Execution::requireOneEnvironment(setup);
            auto execution = std::make_shared<FakeExecution>(std::move(setup));
            // With one failure queued, the first execution made fails to start and the second
            // connects.
            if (!failingStarts.empty()) {
                execution->startFailure = failingStarts.front();
                failingStarts.erase(failingStarts.begin());
            }
            made.push_back(execution);
            return execution;
        };
    }
    std::vector<std::shared_ptr<FakeExecution>> made;
    // The start failures of the next executions made, in order.
    std::vector<std::exception_ptr> failingStarts;
};

} // namespace SessionTestSupport
