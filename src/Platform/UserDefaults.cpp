/*
 * Keeps settings in two immutable maps behind shared pointers: a change copies a map, edits the
 * copy and swaps the pointer, so a reader searches its snapshot without holding a lock. The
 * persistent map is loaded from the file on first use. Each change to it raises a counter, which
 * the writer thread compares with the count already written. Waiting for the disk means waiting
 * until the written count reaches the change count seen at the call. Where both are needed,
 * changeMutex is taken before snapshotMutex.
 */
#include "Platform/UserDefaults.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Logger.hpp"
#include "Platform/StateFileAside.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace Platform {

namespace {

using Domain = std::map<std::string, nlohmann::json, std::less<>>;

// Changes that follow one another this closely share one write: an editor that stores every
// keystroke costs one fsync per pause.
constexpr std::chrono::milliseconds writeDelay{50};

const Logger& log()
{
    static const Logger logger("defaults");
    return logger;
}

// The domain the file holds. `mayWrite` turns false when a file that does not read could not
// be set aside.
Domain readDomain(const std::filesystem::path& file, bool& mayWrite)
{
    std::optional<std::string> text;
    try {
        text = readExistingFile(file);
    } catch (const std::system_error& error) {
        mayWrite = setFileAside(file, "Failed to read " + file.string() + ": " + error.what(), log()).has_value();
        return {};
    }
    if (!text)
        return {};
    // With exceptions off, text that is not JSON parses to a discarded value, which the object
    // test below turns away as well.
    const auto document = nlohmann::json::parse(*text, nullptr, false);
    if (!document.is_object()) {
        mayWrite = setFileAside(file, "Failed to decode " + file.string() + ": it is not a JSON object", log())
                       .has_value();
        return {};
    }
    return document.get<Domain>();
}

std::optional<nlohmann::json> find(const Domain& domain, std::string_view key)
{
    const auto found = domain.find(key);
    if (found == domain.end())
        return std::nullopt;
    return found->second;
}

} // namespace

struct UserDefaults::State {
    std::once_flag loaded;
    bool mayWrite = true; // Set once, while loading.

    // Guards the two pointers only: taken to copy or replace one, never across I/O.
    std::mutex snapshotMutex;
    // Neither pointer is ever null, because readers and setArgumentValue() dereference the maps
    // without a check.
    std::shared_ptr<const Domain> persistent = std::make_shared<const Domain>();
    std::shared_ptr<const Domain> arguments = std::make_shared<const Domain>();
    // Orders the changes, so that none is lost between a copy and its replacement. Readers
    // never take it.
    std::mutex changeMutex;

    // The writer's side.
    std::mutex writerMutex;
    std::condition_variable wake;
    std::condition_variable written;
    std::uint64_t changes = 0;
    std::uint64_t writtenChanges = 0;
    // The failure of the last write; none when it succeeded.
    std::optional<std::system_error> writeFailure;
    int flushers = 0;
    bool stopping = false;
    std::thread writer; // Started by the first change.

    std::pair<std::shared_ptr<const Domain>, std::shared_ptr<const Domain>> snapshot()
    {
        std::lock_guard lock(snapshotMutex);
        return {persistent, arguments};
    }

    // The domain that was there goes after the lock, when this was its last holder.
    void replace(std::shared_ptr<const Domain> State::*domain, std::shared_ptr<const Domain> next)
    {
        std::lock_guard lock(snapshotMutex);
        (this->*domain).swap(next);
    }
};

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file))
    , state_(std::make_unique<State>())
{
    log(); // Made first, so that it outlives a store that is itself static.
}

UserDefaults::~UserDefaults()
{
    {
        // Set under the mutex, so that the writer cannot miss the flag between testing its
        // condition and going to sleep.
        std::lock_guard lock(state_->writerMutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    // There is no thread to join when nothing was ever changed. Otherwise the join lasts until the
    // writer has dealt with the pending changes.
    if (state_->writer.joinable())
        state_->writer.join();
}

void UserDefaults::load() const
{
    std::call_once(state_->loaded, [this] {
        state_->replace(&State::persistent, std::make_shared<const Domain>(readDomain(file_, state_->mayWrite)));
    });
}

std::optional<nlohmann::json> UserDefaults::value(std::string_view key) const
{
    load();
    // These pointers keep both maps alive during the search, even when another thread replaces
    // them meanwhile.
    const auto [persistent, arguments] = state_->snapshot();
    if (auto argument = find(*arguments, key))
        return argument;
    return find(*persistent, key);
}

std::optional<std::string> UserDefaults::string(std::string_view key) const
{
    const auto found = value(key);
    if (!found || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

bool UserDefaults::boolean(std::string_view key) const
{
    const auto found = value(key);
    return found && found->is_boolean() && found->get<bool>();
}

void UserDefaults::set(const std::string& key, const nlohmann::json& value)
{
    if (value.is_null()) {
        remove(key);
        return;
    }
    load();
    {
        std::lock_guard change(state_->changeMutex);
        auto next = std::make_shared<Domain>(*state_->snapshot().first);
        (*next)[key] = value;
        state_->replace(&State::persistent, std::move(next));
    }
    // Counted only after the new map is in place. The writer reads the counter first and takes its
    // snapshot second, so a counted change cannot be missing from that snapshot.
    scheduleWrite();
}

void UserDefaults::remove(std::string_view key)
{
    load();
    {
        std::lock_guard change(state_->changeMutex);
        const auto current = state_->snapshot().first;
        // An absent key needs neither a new map nor a write.
        if (!current->contains(key))
            return;
        auto next = std::make_shared<Domain>(*current);
        // Before C++23 std::map::erase takes no string_view key, so the entry is erased by
        // iterator; the test above ensures that it exists.
        next->erase(next->find(key));
        state_->replace(&State::persistent, std::move(next));
    }
    scheduleWrite();
}

void UserDefaults::setArgumentValue(const std::string& key, const nlohmann::json& value)
{
    std::lock_guard change(state_->changeMutex);
    auto next = std::make_shared<Domain>(*state_->snapshot().second);
    if (value.is_null())
        next->erase(key);
    else
        (*next)[key] = value;
    state_->replace(&State::arguments, std::move(next));
}

void UserDefaults::flush() const
{
    std::unique_lock lock(state_->writerMutex);
    // Later changes do not prolong the wait: with 5 changes counted and 3 written, it ends once
    // the written count reaches 5, even if a sixth arrives meanwhile.
    const std::uint64_t target = state_->changes;
    if (state_->writtenChanges >= target)
        return;
    // A non-zero count cuts the writer's gathering delay short. It is a count and not a flag
    // because several threads can wait at once.
    ++state_->flushers;
    state_->wake.notify_one();
    state_->written.wait(lock, [&] { return state_->writtenChanges >= target; });
    --state_->flushers;
}

void UserDefaults::save(const std::string& key, const nlohmann::json& saved)
{
    const auto previous = value(key);
    set(key, saved);
    std::optional<std::system_error> failure;
    {
        std::unique_lock lock(state_->writerMutex);
        // set() has counted its change by now, so the target covers it.
        const std::uint64_t target = state_->changes;
        ++state_->flushers;
        state_->wake.notify_one();
        state_->written.wait(lock, [&] { return state_->writtenChanges >= target; });
        --state_->flushers;
        // A later round may have finished before this thread wakes. Its outcome is then the one
        // read here, since each write covers the whole map.
        failure = state_->writeFailure;
    }
    if (!failure)
        return;
    if (previous)
        set(key, *previous);
    else
        remove(key);
    throw *failure;
}

void UserDefaults::scheduleWrite()
{
    std::lock_guard lock(state_->writerMutex);
    ++state_->changes;
    // Tested under writerMutex, so that two first changes cannot both start a thread.
    if (!state_->writer.joinable())
        state_->writer = std::thread([this] { runWriter(); });
    state_->wake.notify_one();
}

void UserDefaults::runWriter()
{
    State& state = *state_;
    std::unique_lock lock(state.writerMutex);
    for (;;) {
        state.wake.wait(lock, [&] { return state.stopping || state.changes > state.writtenChanges; });
        if (state.changes == state.writtenChanges)
            return; // Stopping, with nothing left to write.
        // Gathers further changes for one write. Later changes do not restart the delay: with
        // changes at 0, 20 and 60 ms, the first two share the write due at 50 ms and the third
        // gets a round of its own. A flush, a save or the destructor ends the delay at once, also
        // when it came first, as the condition is tested before sleeping.
        state.wake.wait_for(lock, writeDelay, [&] { return state.stopping || state.flushers > 0; });
        // Every change counted so far is in the snapshot taken after this point.
        const std::uint64_t target = state.changes;
        // Released during the write, so that scheduleWrite() does not hold up its callers while
        // the disk is busy.
        lock.unlock();
        std::optional<std::system_error> failure;
        // Read without a lock: the thread is started only after load() has returned, and nothing
        // sets the flag later. When it is false the file is left alone, but the written count
        // still advances, so that waiters do not hang.
        if (state.mayWrite) {
            const nlohmann::json document(*state.snapshot().first);
            try {
                // The replace handler puts a substitute character where a string is not valid
                // UTF-8; the default handler would throw, and nothing would be written.
                writeFileAtomically(
                    file_, document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", 0600);
            } catch (const std::system_error& error) {
                log().error(std::string("Cannot save the defaults: ") + error.what());
                failure = error;
            } catch (const std::exception& error) {
                // An exception that left the thread function would end the process. It is wrapped
                // because writeFailure holds a system_error, the type save() throws.
                log().error(std::string("Cannot save the defaults: ") + error.what());
                failure = std::system_error(std::make_error_code(std::errc::io_error), error.what());
            }
        }
        lock.lock();
        state.writeFailure = std::move(failure);
        // The target and not the current count: a change counted during the write may be missing
        // from the file, and the difference starts another round.
        state.writtenChanges = target;
        state.written.notify_all();
    }
}

} // namespace Platform
