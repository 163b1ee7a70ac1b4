#pragma once

#include "AmbrelProtocol/PromptInput.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace Ambrel::App {

// A message the user sent to a session that runs on the Proxy, kept on disk from Return until
// the Proxy has confirmed it, so that no stop of either program loses it.
struct RemoteOutboxEntry {
    // Empty for a new session's first message until the Proxy has made the session.
    std::string sessionId;
    std::string projectId;
    // The pending preview's identifier.
    std::string id;
    // As the user wrote it, before file references are made relative.
    AmbrelProtocol::PromptInput input;
    Foundation::Date createdAt;
    // The prompt went out: the Proxy may have it. Such a message is never sent again on its own.
    bool sent = false;
    // What a new session starts with: its agent, its group, and the folder whose project it
    // is in, when the project was not known yet.
    std::optional<std::string> agentId;
    std::optional<std::string> groupId;
    std::optional<std::string> folder;
    // Why a new session's message could not make its session after a stop: such a message
    // waits to be given back to the new-session composer and is never tried again on its own.
    std::optional<std::string> returnedReason;
    bool operator==(const RemoteOutboxEntry&) const = default;

    // The entry's place in the outbox: its session, else its own identifier.
    const std::string& key() const { return sessionId.empty() ? id : sessionId; }
};

void mapping(Foundation::FieldIO& io, RemoteOutboxEntry& entry);

// The held messages of this Client, one a session and one each new session not made yet, in one private file that is replaced
// atomically at each change. Confined to the model's strand.
class RemoteOutbox {
public:
    explicit RemoteOutbox(std::filesystem::path file);

    // What the file holds; empty when it is missing. An unreadable file is logged and read as
    // empty, and is replaced at the next change.
    const std::map<std::string, RemoteOutboxEntry>& entries();
    // Keeps `entry` in place of the session's earlier one, on disk before it returns. Throws
    // the write's error, after which nothing has changed.
    void put(RemoteOutboxEntry entry);
    // Gives the new session's message `id` the session the Proxy made for it, on disk in one
    // write before it returns, so that no stop finds it under both; throws as `put`.
    void bindSession(const std::string& id, const std::string& sessionId);
    // Marks the session's message as sent, on disk before it returns; throws as `put`.
    void markSent(const std::string& sessionId);
    // Marks the new session's message `id` as given back for `reason`, on disk before it
    // returns; throws as `put`.
    void markReturned(const std::string& id, const std::string& reason);
    // Drops the message kept under `key` (its session, or its own identifier while it has
    // none) when it is still `id`. A failed write is logged: the entry
    // is then dropped here and may come back at the next start.
    void remove(const std::string& key, const std::string& id);

private:
    void write(const std::map<std::string, RemoteOutboxEntry>& entries);

    std::filesystem::path file_;
    std::map<std::string, RemoteOutboxEntry> entries_;
    bool loaded_ = false;
};

} // namespace Ambrel::App
