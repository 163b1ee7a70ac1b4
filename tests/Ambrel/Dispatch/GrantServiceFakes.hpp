/*
 * Lets a test send one request through a dispatch harness and compare both the answer and the
 * exact order of the service calls behind it. `run` builds a `GrantServices`, whose fakes share
 * one `CallLog`, hands its `adder` to the harness, lets the test arrange the fakes, then awaits
 * the answer and copies the log. Apart from the usage fake, the fakes defined here build on
 * `StrandFake`, so a call made on the wrong strand adds an extra entry that breaks an exact
 * comparison. `GrantServices` must outlive the harness, since its adder and the fakes refer back
 * to it.
 */
#pragma once

#include "DispatchHarness.hpp"

#include "Ambrel/Schedule/CronScheduler.hpp"
#include "Ambrel/Schedule/UsageService.hpp"
#include "Ambrel/Screen/NativeControlLease.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "Ambrel/Tunnels/PreviewRunner.hpp"
#include "Ambrel/Tunnels/StaticSiteServer.hpp"
#include "Ambrel/Tunnels/TunnelService.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AsyncTestSupport.hpp"

#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Recording fakes of the services whose grants the controller hands out. Each logs its calls in
// order into the harness's log, notes a call made off its own strand, and can run a hook inside
// the call that creates a grant.
namespace GrantServiceFakes {

using DispatchHarness::CallLog;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;

// Inherited privately by the fakes, so `record` and the members stay out of a test's reach while
// each fake uses them for its own entries.
class StrandFake {
public:
    StrandFake(Platform::Strand strand, CallLog& log)
        : strand_(std::move(strand))
        , log_(log)
    {
    }

protected:
    // Checks the thread at the moment the call's body runs. An Asio coroutine body starts only
    // once it is awaited, and then on its awaiter's executor, so the caller has to be on the
    // fake's strand when it awaits; creating the awaitable there is not enough.
    void record(const std::string& call) const
    {
        // The warning goes ahead of the normal entry, not in its place: an off-strand start logs
        // "cron.start off its strand" and then "cron.start".
        if (!strand_.running_in_this_thread())
            log_.add(call + " off its strand");
        log_.add(call);
    }
    Platform::Strand strand_;
    // Held by reference, so the log must outlive the fake.
    CallLog& log_;
};

class FakeTunnels : public Ambrel::Tunnels::TunnelService, StrandFake {
public:
    FakeTunnels(asio::any_io_executor executor, CallLog& log)
        : StrandFake(asio::make_strand(executor), log)
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    asio::awaitable<void> open(std::string peer, std::uint32_t tunnelId, std::int64_t port) override
    {
        record("tunnel.open " + peer + " " + std::to_string(tunnelId) + " :" + std::to_string(port));
        // The hook runs after the entry is logged and before the caller gets its answer, so a test
        // can change state while the grant is half made. It runs synchronously, and whatever it
        // logs follows `tunnel.open`. An empty function must be skipped, as calling it would
        // throw.
        if (duringOpen)
            duringOpen();
        co_return;
    }
    // Neither data nor its end is logged, so the log shows tunnels being opened and closed but not
    // their traffic.
    asio::awaitable<void> write(std::string, std::uint32_t, Foundation::Bytes) override { co_return; }
    asio::awaitable<void> end(std::string, std::uint32_t) override { co_return; }
    asio::awaitable<void> close(std::string peer, std::uint32_t tunnelId) override
    {
        record("tunnel.close " + peer + " " + std::to_string(tunnelId));
        co_return;
    }
    asio::awaitable<void> closeTunnels(std::string peer) override
    {
        record("tunnel.closeTunnels " + peer);
        co_return;
    }

    std::function<void()> duringOpen;
};

// Serves each folder on a port of its own, from 9000 up; `served` may be filled beforehand.
class FakeStaticSites : public Ambrel::Tunnels::StaticSiteServer, StrandFake {
public:
    FakeStaticSites(asio::any_io_executor executor, CallLog& log)
        : StrandFake(asio::make_strand(executor), log)
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    asio::awaitable<std::uint16_t> port(std::filesystem::path folder) override
    {
        // Only the folder's last name is logged, which keeps the temporary folder's path out of
        // the expected calls.
        record("site.port " + folder.filename().string());
        // A folder already served keeps its port. For a new one the right side is evaluated before
        // `served[folder]` inserts its entry, so the first folder gets 9000, not 9001; with one
        // entry filled in beforehand, the next new folder gets 9001.
        if (!served.contains(folder))
            served[folder] = static_cast<std::uint16_t>(9000 + served.size());
        if (duringPort)
            duringPort();
        // Looked up again after the hook, so a port the hook puts in `served` is the one returned.
        co_return served[folder];
    }
    asio::awaitable<void> stop(std::filesystem::path root) override
    {
        record("site.stop " + root.filename().string());
        // Removes just the entry whose path equals `root`. Sites in folders below it stay served,
        // and an unknown root changes nothing.
        served.erase(root);
        co_return;
    }
    asio::awaitable<bool> isServing(std::uint16_t port, std::filesystem::path inside) override
    {
        record("site.isServing " + std::to_string(port));
        // The port must belong to a site in or below `inside`: with /a/site on 9000, asking for
        // 9000 inside /b answers false.
        for (const auto& info : servers(inside))
            if (info.port == port)
                co_return true;
        co_return false;
    }
    asio::awaitable<std::vector<AmbrelProtocol::PortInfo>> portInfos(std::optional<std::filesystem::path> inside) override
    {
        record("site.portInfos");
        co_return servers(inside);
    }
    asio::awaitable<std::vector<AmbrelProtocol::StaticSiteInfo>> sites(
        std::filesystem::path, std::string projectId, std::string projectName) override
    {
        record("site.sites " + projectId);
        // Answers one site whatever `served` holds, built from the project's id and name.
        co_return std::vector<AmbrelProtocol::StaticSiteInfo>{{projectId, projectName, "index.html"}};
    }

    // Ordered by path, so ports are listed in folder order, not in the order they were handed out.
    std::map<std::filesystem::path, std::uint16_t> served;
    std::function<void()> duringPort;

private:
    // Picks the served folders that lie in or below `inside`, or all of them when it is empty.
    // Only the path text is compared, so the folders need not exist: against /a, the folder
    // /a/site gives "site" and is kept, /a itself gives "." and is kept, and /b gives "../b" and
    // is left out.
    std::vector<AmbrelProtocol::PortInfo> servers(const std::optional<std::filesystem::path>& inside) const
    {
        std::vector<AmbrelProtocol::PortInfo> infos;
        for (const auto& [folder, port] : served) {
            const auto relative = inside ? folder.lexically_relative(*inside) : std::filesystem::path(".");
            // `lexically_relative` returns an empty path when it can form no relative one, such as
            // for an absolute path against a relative one. That has to be ruled out before
            // `begin()` is dereferenced.
            if (!relative.empty() && *relative.begin() != "..")
                infos.push_back({port, "Ambrel Static Website", 1, folder.filename().string(), true});
        }
        return infos;
    }
};

class FakePreviews : public Ambrel::Tunnels::PreviewRunner, StrandFake {
public:
    FakePreviews(asio::any_io_executor executor, CallLog& log)
        : StrandFake(asio::make_strand(executor), log)
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    asio::awaitable<AmbrelProtocol::PreviewInfo> start(
        std::string projectId, std::filesystem::path, std::optional<std::string> path) override
    {
        // A missing path is logged as "-", which tells it from an empty one.
        record("preview.start " + projectId + " " + path.value_or("-"));
        running.insert(projectId);
        co_return AmbrelProtocol::PreviewInfo{5173, "/", "web", "npm run dev", std::nullopt, std::nullopt, std::nullopt};
    }
    asio::awaitable<void> stop(std::string projectId) override
    {
        record("preview.stop " + projectId);
        running.erase(projectId);
        co_return;
    }
    asio::awaitable<std::string> logs(std::string projectId) override
    {
        record("preview.logs " + projectId);
        co_return "ready on 5173\n";
    }
    asio::awaitable<std::vector<std::string>> runningProjects() override
    {
        // Not logged, so asking for the running projects doesn't change the expected calls. The
        // set gives the ids in sorted order, and a project started twice appears once.
        co_return std::vector<std::string>(running.begin(), running.end());
    }
    asio::awaitable<std::vector<Ambrel::Tunnels::PendingPreviewApproval>> pendingApprovals() override
    {
        co_return pending;
    }
    // Only logs the decision, as `decline` does. `pending` keeps its entry, so a test that needs
    // it gone must remove it itself.
    asio::awaitable<void> approve(std::filesystem::path folder, std::string digest) override
    {
        record("preview.approve " + folder.string() + " " + digest);
        co_return;
    }
    asio::awaitable<void> decline(std::filesystem::path folder, std::string digest) override
    {
        record("preview.decline " + folder.string() + " " + digest);
        co_return;
    }
    // The callback is dropped, so a change to `pending` announces nothing.
    void observePendingApprovals(std::function<void()>) override {}

    std::set<std::string> running;
    std::vector<Ambrel::Tunnels::PendingPreviewApproval> pending;
};

// Streams numbered from 1, each owned by the requester that started it.
class FakeScreen : public Ambrel::Screen::ScreenService, StrandFake {
public:
    FakeScreen(asio::any_io_executor executor, CallLog& log)
        : StrandFake(asio::make_strand(executor), log)
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    bool hasScreenCapturePermission() const override { return true; }
    asio::awaitable<AmbrelProtocol::ScreenListResult> list(std::int64_t thumbnailWidth) override
    {
        record("screen.list " + std::to_string(thumbnailWidth));
        co_return AmbrelProtocol::ScreenListResult{};
    }
    asio::awaitable<AmbrelProtocol::ScreenStartResult> start(std::string peer, AmbrelProtocol::ScreenStartParams) override
    {
        const auto id = static_cast<std::uint32_t>(owners.size() + 1);
        // The owner is entered before the hook runs, so the hook can already look up or stop the
        // new stream. The answer carries this id even if the hook stopped it.
        owners[id] = peer;
        record("screen.start " + peer + " " + std::to_string(id));
        if (duringStart)
            duringStart();
        co_return AmbrelProtocol::ScreenStartResult{id, 1280, 800, "h264", std::nullopt, std::nullopt};
    }
    asio::awaitable<std::optional<AmbrelProtocol::ScreenTarget>> streamTarget(std::uint32_t streamId, std::string peer) override
    {
        record("screen.streamTarget " + std::to_string(streamId) + " " + peer);
        // `find` is used because `[]` would insert an empty owner for an unknown id and so shift
        // the number of the next stream. An unknown stream and another peer's stream give the same
        // empty answer.
        const auto found = owners.find(streamId);
        if (found == owners.end() || found->second != peer)
            co_return std::nullopt;
        co_return AmbrelProtocol::ScreenTarget{};
    }
    asio::awaitable<void> requestKeyframe(std::uint32_t, std::string) override { co_return; }
    // Takes no peer and stops the stream whoever owns it. An unknown id is logged and changes
    // nothing else.
    asio::awaitable<void> stop(std::uint32_t streamId, std::string reason, bool notify) override
    {
        record("screen.stop " + std::to_string(streamId) + " " + reason + (notify ? " notify" : ""));
        owners.erase(streamId);
        co_return;
    }
    // `owners` still holds the peer's streams afterwards, so the log, not `owners`, shows that
    // this happened.
    asio::awaitable<void> stopStreams(std::string peer) override
    {
        record("screen.stopStreams " + peer);
        co_return;
    }
    asio::awaitable<AmbrelProtocol::ScreenSnapshotResult> snapshot(AmbrelProtocol::ScreenTarget, std::int64_t maxSize) override
    {
        record("screen.snapshot " + std::to_string(maxSize));
        // The size follows the request, so the limit that reached the service can be read from the
        // answer: 1000 gives 1000 and 500.
        co_return AmbrelProtocol::ScreenSnapshotResult{"/9j/", maxSize, maxSize / 2};
    }

    std::map<std::uint32_t, std::string> owners;
    std::function<void()> duringStart;
};

// One lease at a time; another requester's lease never expires here.
class FakeLease : public Ambrel::Screen::NativeControlLease, StrandFake {
public:
    // Takes the main strand as given instead of making its own. The lease's calls are plain
    // functions, not coroutines, so the caller must already be on that strand, which `record`
    // checks.
    FakeLease(Platform::Strand main, CallLog& log)
        : StrandFake(std::move(main), log)
    {
    }
    std::optional<std::string> owner() const override { return holder; }
    std::optional<AmbrelProtocol::InputLease> acquire(std::string peer, std::uint32_t streamId) override
    {
        record("lease.acquire " + peer + " " + std::to_string(streamId));
        // The attempt is logged before this check, so a refused one shows too. The holder may
        // acquire again and gets the same fixed lease.
        if (holder && *holder != peer)
            return std::nullopt;
        holder = peer;
        return AmbrelProtocol::InputLease{"epoch-1", 12.5, 1.0};
    }
    void input(const AmbrelProtocol::ScreenInputParams& batch, const std::string& peer, AmbrelProtocol::ScreenTarget) override
    {
        // Doesn't ask whether the peer holds the lease; the entry just shows whose input got
        // through.
        record("lease.input " + peer + " " + std::to_string(batch.streamId));
    }
    void release(const std::string& peer) override
    {
        record("lease.release " + peer);
        // An empty `holder` equals no peer, and a peer that isn't the holder leaves the lease
        // alone, so a late release can't take it from a new owner.
        if (holder == peer)
            holder.reset();
    }
    void release() override
    {
        record("lease.release");
        holder.reset();
    }

    std::optional<std::string> holder;
};

class FakeCron : public Ambrel::Schedule::CronScheduler, StrandFake {
public:
    FakeCron(asio::any_io_executor executor, CallLog& log)
        : StrandFake(asio::make_strand(executor), log)
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    asio::awaitable<std::vector<AmbrelProtocol::ScheduledTask>> tasks() override
    {
        record("cron.tasks");
        co_return stored;
    }
    asio::awaitable<AmbrelProtocol::ScheduledTask> save(AmbrelProtocol::ScheduledTask task) override
    {
        // The id is filled in before logging and storing, so the log, `stored` and the answer
        // agree on it. It is a fixed id: a second task saved without one replaces the first.
        if (task.id.empty())
            task.id = "new-task";
        record("cron.save " + task.id + " " + task.projectId);
        // An updated task keeps its position in `stored`, and a new id goes to the end.
        const auto found = std::ranges::find(stored, task.id, &AmbrelProtocol::ScheduledTask::id);
        if (found == stored.end())
            stored.push_back(task);
        else
            *found = task;
        co_return task;
    }
    asio::awaitable<void> deleteTask(std::string id) override
    {
        record("cron.delete " + id);
        std::erase_if(stored, [&](const AmbrelProtocol::ScheduledTask& task) { return task.id == id; });
        co_return;
    }
    asio::awaitable<void> start() override
    {
        record("cron.start");
        co_return;
    }

    std::vector<AmbrelProtocol::ScheduledTask> stored;
};

// Has no strand to check, so it writes to the log directly.
class FakeUsage : public Ambrel::Schedule::UsageService {
public:
    explicit FakeUsage(CallLog& log)
        : log_(log)
    {
    }
    asio::awaitable<std::vector<AmbrelProtocol::PlanUsage>> reports(std::vector<Agent> agents, bool enabled) override
    {
        // Gathers one entry for the whole call, with the agents in the order given: ids a and b
        // with `enabled` set give "usage.reports a b enabled".
        std::string call = "usage.reports";
        std::vector<AmbrelProtocol::PlanUsage> plans;
        for (const auto& agent : agents) {
            call += " " + agent.id;
            // Only the id and name are set. `enabled` reaches the log but has no effect on the
            // plans.
            AmbrelProtocol::PlanUsage plan;
            plan.agentId = agent.id;
            plan.agentName = agent.name;
            plans.push_back(std::move(plan));
        }
        log_.add(call + (enabled ? " enabled" : " disabled"));
        co_return plans;
    }

private:
    CallLog& log_;
};

// All of the above with a guest desktop, added to a harness's services; every call goes to
// one log.
struct GrantServices {
    explicit GrantServices(asio::any_io_executor executor)
        : tunnels(std::make_shared<FakeTunnels>(executor, log))
        , sites(std::make_shared<FakeStaticSites>(executor, log))
        , previews(std::make_shared<FakePreviews>(executor, log))
        , screen(std::make_shared<FakeScreen>(executor, log))
        , cron(std::make_shared<FakeCron>(executor, log))
        , usage(std::make_shared<FakeUsage>(log))
    {
    }

    // The lease and the desktop live on the harness's main strand, so they are made with the
    // services.
    std::function<void(Ambrel::Dispatch::HostServices&, const Platform::Strand&)> adder()
    {
        // Captures `this`, so the object must stay in place for as long as the function may be
        // called. `lease` and `desktop` are null until it has run, while the other fakes can be
        // arranged earlier.
        return [this](Ambrel::Dispatch::HostServices& services, const Platform::Strand& main) {
            lease = std::make_shared<FakeLease>(main, log);
            desktop = std::make_shared<DispatchHarness::RecordingGuestDesktop>(main, log);
            services.tunnels = tunnels;
            services.staticSites = sites;
            services.previews = previews;
            services.screen = screen;
            services.nativeControl = lease;
            services.desktop = desktop;
            services.cron = cron;
            services.usageReports = usage;
        };
    }

    // Declared before the fakes because members are built in this order and each fake is handed a
    // reference to the log.
    CallLog log;
    std::shared_ptr<FakeTunnels> tunnels;
    std::shared_ptr<FakeStaticSites> sites;
    std::shared_ptr<FakePreviews> previews;
    std::shared_ptr<FakeScreen> screen;
    std::shared_ptr<FakeCron> cron;
    std::shared_ptr<FakeUsage> usage;
    std::shared_ptr<FakeLease> lease;
    std::shared_ptr<DispatchHarness::RecordingGuestDesktop> desktop;
};

struct Outcome {
    RPCResponse response;
    std::vector<std::string> calls;
};

// Runs one request on three threads against a harness over `config`: a direct requester's on
// a Client in local mode, a forwarded one's on a Proxy. `prepare` may arrange the fakes first.
inline Outcome run(const std::filesystem::path& folder, const Ambrel::Host::HostConfig& config,
    AmbrelClient::Device requester, RPCRequest call, std::function<void(DispatchHarness::Harness&, GrantServices&)> prepare = {})
{
    // The requester's id alone decides the role, so a test picks Proxy or Client through the
    // device it passes.
    const bool forwarded = AmbrelProtocol::ProxyPrincipal::split(requester.id).has_value();
    return TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<Outcome> {
        // Declared before the harness so that it is destroyed after it.
        GrantServices grants(executor);
        DispatchHarness::Harness harness(executor, folder, forwarded ? AmbrelProtocol::MacRole::Proxy : AmbrelProtocol::MacRole::Client,
            forwarded ? std::nullopt : std::optional(Ambrel::Host::ClientExecutionMode::Local), config, {},
            grants.adder());
        // The harness exists by now, so `prepare` can enter state in it as well as in the fakes.
        // Calls it makes on the fakes land in the log too.
        if (prepare)
            prepare(harness, grants);
        auto answered = co_await harness.handle(call, requester);
        // The log is copied as soon as the answer is in, so calls made by work that goes on
        // afterwards may be absent.
        co_return Outcome{std::move(answered), grants.log.calls()};
    });
}

inline void expectError(const RPCResponse& response, AmbrelProtocol::RPCErrorInfo::Code code, const std::string& message)
{
    // A response that holds a result beside its error fails, and the error has to match in both
    // code and text.
    EXPECT_FALSE(response.result);
    EXPECT_EQ(response.error, (AmbrelProtocol::RPCErrorInfo{code, message}))
        << (response.error ? response.error->message : "no error");
}

// Without an owner `clientGatewayId` stays empty, and the fields not set here keep their defaults.
// Nothing is created on disk.
inline Ambrel::Host::Project project(
    std::string id, std::string name, const std::filesystem::path& folder, std::optional<std::string> owner = {})
{
    Ambrel::Host::Project made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.path = folder.string();
    made.clientGatewayId = std::move(owner);
    return made;
}

} // namespace GrantServiceFakes
