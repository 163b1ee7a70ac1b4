/*
 * Keeps one cache entry per agent and refreshes it with background probes. A snapshot first starts
 * the probes that are due and then copies out the entries; a probe does its work on the underlying
 * executor, and its outcome comes back to the strand, where complete writes it into the entry.
 * Because entries are touched only on the strand, no lock is needed, and callers must run snapshot
 * there too.
 */
#include "Ambrel/Agents/ProviderSettingsCatalog.hpp"

#include "Platform/ErrorDescription.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>

namespace Ambrel::Agents {

ProviderSettingsCatalog::ProviderSettingsCatalog(asio::any_io_executor executor, Probe probe,
                                                 const Platform::UptimeClock& clock)
    : strand_(asio::make_strand(executor))
    , probe_(std::move(probe))
    , clock_(clock)
{
}

std::shared_ptr<ProviderSettingsCatalog> ProviderSettingsCatalog::make(asio::any_io_executor executor, Probe probe,
                                                                       const Platform::UptimeClock& clock)
{
    // Uses new because std::make_shared cannot reach the private constructor. The object must be
    // owned by a shared_ptr, since startProbe calls shared_from_this.
    return std::shared_ptr<ProviderSettingsCatalog>(new ProviderSettingsCatalog(std::move(executor), std::move(probe), clock));
}

std::shared_ptr<ProviderSettingsCatalog> ProviderSettingsCatalog::standard(asio::any_io_executor executor,
                                                                           DiscoveryOptions options)
{
    // The options are copied into the function, so each later probe uses the same ones.
    Probe probe = [options = std::move(options)](AgentDefinition definition) {
        return discoverSettings(std::move(definition), options);
    };
    return make(std::move(executor), std::move(probe));
}

asio::awaitable<ProviderSettingsCatalog::Snapshot> ProviderSettingsCatalog::snapshot(
    std::vector<AgentDefinition> definitions, std::optional<std::string> refresh)
{
    assert(strand_.running_in_this_thread());
    Snapshot snapshot;
    for (const auto& definition : definitions) {
        // Comes before the lookup so that a probe started now is already reported as loading in
        // this snapshot.
        if (isProbeDue(definition, refresh))
            startProbe(definition);
        auto found = entries_.find(definition.id);
        if (found == entries_.end())
            continue;
        const Entry& entry = found->second;
        if (entry.settings)
            snapshot.settings[definition.id] = *entry.settings;
        if (entry.probing)
            snapshot.loading.push_back(definition.id);
        if (entry.error)
            snapshot.errors[definition.id] = *entry.error;
    }
    co_return snapshot;
}

// The running check comes first, so neither a refresh nor a changed definition starts a second
// probe beside the first. After a failure recorded at 100 an entry is still fresh at 130 and due
// just after; after a success at 100 the limit is 400.
bool ProviderSettingsCatalog::isProbeDue(const AgentDefinition& definition, const std::optional<std::string>& refresh) const
{
    auto found = entries_.find(definition.id);
    if (found == entries_.end())
        return true;
    const Entry& entry = found->second;
    if (entry.probing)
        return false;
    const double lifetime = entry.error ? failureLifetime : successLifetime;
    if (clock_.now() - entry.date > lifetime)
        return true;
    if (entry.definition != definition)
        return true;
    return refresh && (*refresh == definition.id || *refresh == "*");
}

void ProviderSettingsCatalog::startProbe(const AgentDefinition& definition)
{
    // Replaces the whole entry, so earlier settings and errors are not reported while the new
    // probe runs. It must stand before the spawn, because complete ignores an agent without an
    // entry.
    entries_[definition.id] = Entry{definition, clock_.now(), std::nullopt, std::nullopt, true};
    asio::co_spawn(strand_, runProbe(shared_from_this(), definition),
                   Platform::logFailure(log_, "settings probe of " + definition.id));
}

// Static with `self` as a parameter, so the coroutine frame holds a reference to the catalog; a
// member coroutine would keep only a bare `this`.
asio::awaitable<void> ProviderSettingsCatalog::runProbe(std::shared_ptr<ProviderSettingsCatalog> self,
                                                        AgentDefinition definition)
{
    std::optional<Settings> settings;
    std::optional<std::string> error;
    try {
        // Spawned on the executor beneath the strand, so a slow probe does not hold up snapshots.
        // Awaiting it resumes this coroutine on the strand, as complete requires.
        settings = co_await asio::co_spawn(self->strand_.get_inner_executor(), self->probe_(definition),
                                           asio::use_awaitable);
    } catch (...) {
        // An RPCErrorInfo's what() is its sentence; other errors report their own text.
        error = Platform::errorDescription(std::current_exception());
    }
    self->complete(definition.id, std::move(settings), std::move(error));
}

void ProviderSettingsCatalog::complete(const std::string& agentId, std::optional<Settings> settings,
                                       std::optional<std::string> error)
{
    assert(strand_.running_in_this_thread());
    auto found = entries_.find(agentId);
    if (found == entries_.end())
        return;
    Entry& entry = found->second;
    entry.settings = std::move(settings);
    entry.error = std::move(error);
    // Restarts the lifetime at completion: a probe begun at 100 that succeeds at 112 stays fresh
    // until 412.
    entry.date = clock_.now();
    entry.probing = false;
}

} // namespace Ambrel::Agents
