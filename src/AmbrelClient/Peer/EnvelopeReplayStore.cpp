/*
 * Keeps message identifiers in a text file, one line each, so that replays are recognised after a
 * restart. In memory an identifier sits either in the table of its sender's guard or in
 * unclaimed_, and moves between them in claim() and detach(). The first claim loads the file; from
 * then on keep() appends to it, and rewrite() now and then replaces it with what is still
 * remembered. Tables hold monotonic times and the file wall-clock times, so load() and rewrite()
 * convert through the identifier's age.
 */
#include "AmbrelClient/Peer/EnvelopeReplayStore.hpp"

#include "AmbrelClient/Peer/EnvelopeReplayGuard.hpp"
#include "Platform/AtomicFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace AmbrelClient {

namespace {

// Identifiers are opaque text from the sender: kept as hexadecimal, so that no byte of theirs
// can break a line.
std::string hex(const std::string& text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string encoded;
    encoded.reserve(text.size() * 2);
    for (const unsigned char byte : text) {
        encoded.push_back(digits[byte >> 4]);
        encoded.push_back(digits[byte & 0xF]);
    }
    return encoded;
}

// Accepts just what hex() writes: an odd length or an upper-case digit gives nullopt, and load()
// then skips the line.
std::optional<std::string> unhex(const std::string& text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string decoded;
    for (std::size_t index = 0; index < text.size(); index += 2) {
        unsigned value = 0;
        for (const char digit : {text[index], text[index + 1]}) {
            value <<= 4;
            if (digit >= '0' && digit <= '9')
                value |= static_cast<unsigned>(digit - '0');
            else if (digit >= 'a' && digit <= 'f')
                value |= static_cast<unsigned>(digit - 'a' + 10);
            else
                return std::nullopt;
        }
        decoded.push_back(static_cast<char>(value));
    }
    return decoded;
}

// Sender "ab" and identifier "x" at 1000.5 give "1000.5 6162 78". Seventeen significant digits let
// a double be read back unchanged.
std::string line(double wallTime, const std::string& sender, const std::string& envelopeId)
{
    std::ostringstream text;
    text.precision(17);
    text << wallTime << ' ' << hex(sender) << ' ' << hex(envelopeId) << '\n';
    return text.str();
}

} // namespace

// The identifier must not be in the table yet: emplace would keep the old time while `order`
// gained a second entry, and the two would no longer match.
void EnvelopeReplayStore::Seen::remember(const std::string& envelopeId, double time)
{
    times.emplace(envelopeId, time);
    order.emplace_back(time, envelopeId);
}

// Needs a non-empty table, as front() of an empty deque is undefined.
void EnvelopeReplayStore::Seen::forgetOldest()
{
    times.erase(order.front().second);
    order.pop_front();
}

// Stops at the first entry still young enough, which is right only while `order` runs oldest
// first. With a window of 86400 and `now` at 100000, an entry from 13600 goes and one from 13601
// stays.
void EnvelopeReplayStore::Seen::prune(double now, double window)
{
    while (!order.empty() && now - order.front().first >= window)
        forgetOldest();
}

EnvelopeReplayStore::EnvelopeReplayStore(Limits limits)
    : limits_(std::move(limits))
{
}

EnvelopeReplayStore::~EnvelopeReplayStore()
{
    // guards_ holds plain pointers, and each guard's destructor calls detach(), so the guards have
    // to be gone first.
    assert(guards_.empty());
    if (file_ >= 0)
        ::close(file_);
}

void EnvelopeReplayStore::attach(const std::string& sender, EnvelopeReplayGuard& guard)
{
    // One guard per sender at a time: emplace would leave an earlier guard registered and ignore
    // the second.
    [[maybe_unused]] const bool added = guards_.emplace(sender, &guard).second;
    assert(added);
}

// The sender's identifiers stay kept: a pairing that comes back must not open old envelopes twice.
void EnvelopeReplayStore::detach(const std::string& sender, Seen messages)
{
    guards_.erase(sender);
    // A guard that never accepted anything has claimed nothing; storing its empty table would wipe
    // out the identifiers still waiting here for the sender.
    if (!messages.order.empty())
        unclaimed_[sender] = std::move(messages);
}

EnvelopeReplayStore::Seen EnvelopeReplayStore::claim(const std::string& sender, double now)
{
    if (!loaded_)
        load(now);
    const auto found = unclaimed_.find(sender);
    if (found == unclaimed_.end())
        return {};
    // Moved out rather than copied, so that remembered() and rewrite(), which go through both
    // maps, meet each identifier once.
    Seen seen = std::move(found->second);
    unclaimed_.erase(found);
    return seen;
}

std::size_t EnvelopeReplayStore::remembered() const
{
    std::size_t count = 0;
    for (const auto& entry : guards_)
        count += entry.second->messages_.times.size();
    for (const auto& entry : unclaimed_)
        count += entry.second.times.size();
    return count;
}

void EnvelopeReplayStore::load(double now)
{
    // Set before anything can fail, so a file that cannot be used is tried once and not on every
    // claim.
    loaded_ = true;
    if (limits_.file.empty() || limits_.capacity == 0)
        return;
    const double wallNow = limits_.wallClock();
    std::error_code missing;
    if (std::filesystem::exists(limits_.file, missing)) {
        std::ifstream input(limits_.file, std::ios::binary);
        if (!input) {
            stopKeeping("it cannot be read");
            return;
        }
        std::vector<std::pair<double, std::pair<std::string, std::string>>> kept;
        std::string text;
        while (std::getline(input, text)) {
            std::istringstream fields(text);
            double wallTime = 0;
            std::string sender;
            std::string envelopeId;
            // A line torn by a crash, or damaged, is skipped: it accepted nothing that ran.
            if (!(fields >> wallTime >> sender >> envelopeId))
                continue;
            const auto decodedSender = unhex(sender);
            const auto decodedId = unhex(envelopeId);
            const double age = wallNow - wallTime;
            if (!decodedSender || !decodedId || age >= limits_.windowSeconds)
                continue;
            // A clock set back counts the identifier as new, never as older than it is.
            kept.push_back({now - std::max(age, 0.0), {*decodedSender, *decodedId}});
        }
        // The file is not in order of age, since rewrite() writes sender by sender, but prune()
        // and forgetOldest() need the oldest in front.
        std::stable_sort(kept.begin(), kept.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
        for (const auto& [time, identity] : kept) {
            Seen& seen = unclaimed_[identity.first];
            if (seen.times.contains(identity.second))
                continue;
            // Entries arrive oldest first, so a sender with more lines than the capacity keeps its
            // newest.
            if (seen.times.size() >= limits_.capacity)
                seen.forgetOldest();
            seen.remember(identity.second, time);
        }
    }
    // Also runs when there was no file yet, as this creates it and opens it for the appends of
    // keep().
    rewrite(now);
}

void EnvelopeReplayStore::rewrite(double now)
{
    const double wallNow = limits_.wallClock();
    std::string content;
    std::size_t lines = 0;
    const auto write = [&](const std::string& sender, Seen& seen) {
        seen.prune(now, limits_.windowSeconds);
        for (const auto& [time, envelopeId] : seen.order) {
            // The reverse of load(): at wall time 5000 and `now` 100, an entry with time -500 is
            // 600 seconds old and is written as 4400.
            content += line(wallNow - (now - time), sender, envelopeId);
            ++lines;
        }
    };
    for (auto& [sender, guard] : guards_)
        write(sender, guard->messages_);
    for (auto& [sender, seen] : unclaimed_)
        write(sender, seen);
    // Closed before the file is replaced, so that later appends go through a descriptor of the new
    // file.
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
    try {
        Platform::writeFileAtomically(limits_.file, content, 0600);
    } catch (const std::exception& error) {
        stopKeeping(error.what());
        return;
    }
    file_ = ::open(limits_.file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (file_ < 0) {
        stopKeeping(std::strerror(errno));
        return;
    }
    fileLines_ = lines;
}

void EnvelopeReplayStore::keep(const std::string& sender, const std::string& envelopeId, double now)
{
    if (file_ < 0)
        return;
    // With 300 identifiers remembered the file may reach 1024 lines, with 2000 it may reach 4000.
    // The floor spares small tables frequent rewrites.
    if (fileLines_ >= std::max<std::size_t>(2 * remembered(), 1024)) {
        rewrite(now);
        return; // The rewrite holds this identifier too.
    }
    const std::string text = line(limits_.wallClock(), sender, envelopeId);
    // One append of a short line: whole, or not at all once the process is gone.
    const ssize_t written = ::write(file_, text.data(), text.size());
    if (written == static_cast<ssize_t>(text.size())) {
        ++fileLines_;
        if (std::exchange(writeFailing_, false))
            log_.info("Received envelopes are kept in " + limits_.file.string() + " again");
        return;
    }
    // A torn line is skipped when read; the next identifiers are tried again, as a full disk
    // may have room later.
    if (written > 0)
        static_cast<void>(::write(file_, "\n", 1));
    // The flag lets a run of failures log one error, and the first success after it one notice.
    if (!std::exchange(writeFailing_, true))
        log_.error("Could not keep a received envelope in " + limits_.file.string() + ": "
            + (written < 0 ? std::strerror(errno) : "a short write") + "; it is remembered until the program ends");
}

// Final for this store: keep() returns early without a descriptor, and load() does not run again.
void EnvelopeReplayStore::stopKeeping(const std::string& reason)
{
    if (file_ >= 0)
        ::close(file_);
    file_ = -1;
    log_.error("Received envelopes are remembered in memory only, not in " + limits_.file.string() + ": " + reason);
}

} // namespace AmbrelClient
