#pragma once

#include "Ambrel/App/ModelHarness.hpp"
#include "TestSupport.hpp"

#include <QCoreApplication>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace UITest {

// An application model over the model fixture, on an io_context that four threads run, beside
// the test's GUI thread.
class ModelBridgeRig {
public:
    // A Client with local execution unless told otherwise; `adjustServices` changes the
    // model's services before it is made.
    explicit ModelBridgeRig(AmbrelProtocol::MacRole role = AmbrelProtocol::MacRole::Client,
        const std::function<void(Ambrel::App::AppModelServices&)>& adjustServices = {})
        : fixture(context.get_executor(), folder.path(), role, Ambrel::Host::ClientExecutionMode::Local, {}, {},
              adjustServices)
    {
        for (int thread = 0; thread < 4; ++thread)
            runners.emplace_back([this] { context.run_for(std::chrono::seconds(120)); });
    }

    ~ModelBridgeRig()
    {
        auto shutdown = asio::co_spawn(context, fixture.shutDownSessions(), asio::use_future);
        EXPECT_EQ(shutdown.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        work.reset();
        for (auto& runner : runners)
            runner.join();
        EXPECT_TRUE(context.stopped()) << "work was left running";
    }

    Ambrel::App::AppModel& model() { return *fixture.model; }

    // Runs `call` on the strand and returns once it has run. Whatever it posted to the GUI
    // thread is then queued, so that one `deliver()` hands it over.
    template <typename Strand>
    void onStrand(const Strand& strand, std::function<void()> call)
    {
        std::promise<void> done;
        asio::post(strand, [&] {
            call();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    void onMain(std::function<void()> call) { onStrand(fixture.harness.main, std::move(call)); }

    // Delivers what the strands posted to the GUI thread.
    static void deliver() { QCoreApplication::sendPostedEvents(); }

    TestSupport::TemporaryFolder folder;
    asio::io_context context{4};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    ModelHarness::ModelFixture fixture;
    std::vector<std::thread> runners;
};

} // namespace UITest
