/*
 * Holds undelivered messages in a map that is read from one JSON file at first use and written out
 * whole at each change. A changing method copies the map, alters the copy, writes it and then puts
 * it in place, so a write that throws leaves the map in memory as it was. Removal differs: it
 * keeps the change in memory even when the write fails. Where a method takes a message identifier,
 * an entry that carries another one is left alone.
 */
#include "Ambrel/App/RemoteOutbox.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/SharedJSON.hpp"

#include <exception>
#include <utility>
#include <vector>

namespace Ambrel::App {

void mapping(Foundation::FieldIO& io, RemoteOutboxEntry& entry)
{
    io.required("sessionId", entry.sessionId);
    io.required("projectId", entry.projectId);
    io.required("id", entry.id);
    io.required("input", entry.input);
    io.required("createdAt", entry.createdAt);
    io.required("sent", entry.sent);
    io.optional("agentId", entry.agentId);
    io.optional("groupId", entry.groupId);
    io.optional("folder", entry.folder);
    io.optional("returnedReason", entry.returnedReason);
}

RemoteOutbox::RemoteOutbox(std::filesystem::path file)
    : file_(std::move(file))
{
}

const std::map<std::string, RemoteOutboxEntry>& RemoteOutbox::entries()
{
    if (loaded_)
        return entries_;
    // Set before the read, so a missing file is looked for once and not at each call.
    loaded_ = true;
    if (const auto saved = Support::readJSON<std::vector<RemoteOutboxEntry>>(file_))
        for (const RemoteOutboxEntry& entry : *saved)
            entries_[entry.key()] = entry;
    return entries_;
}

void RemoteOutbox::put(RemoteOutboxEntry entry)
{
    auto next = entries();
    // Taken before the entry is moved from on the next line.
    const std::string key = entry.key();
    next[key] = std::move(entry);
    write(next);
    entries_ = std::move(next);
}

void RemoteOutbox::bindSession(const std::string& id, const std::string& sessionId)
{
    auto next = entries();
    const auto found = next.find(id);
    if (found == next.end() || found->second.id != id)
        return;
    RemoteOutboxEntry entry = std::move(found->second);
    // The key follows from the session, so the entry has to move: kept under "pending-1", it is
    // afterwards found under "S1" and no longer under its own identifier.
    next.erase(found);
    entry.sessionId = sessionId;
    next[sessionId] = std::move(entry);
    write(next);
    entries_ = std::move(next);
}

void RemoteOutbox::markSent(const std::string& sessionId)
{
    auto next = entries();
    const auto found = next.find(sessionId);
    if (found == next.end() || found->second.sent)
        return;
    found->second.sent = true;
    write(next);
    entries_ = std::move(next);
}

void RemoteOutbox::markReturned(const std::string& id, const std::string& reason)
{
    auto next = entries();
    const auto found = next.find(id);
    if (found == next.end() || found->second.id != id)
        return;
    found->second.returnedReason = reason;
    write(next);
    entries_ = std::move(next);
}

void RemoteOutbox::remove(const std::string& key, const std::string& id)
{
    auto next = entries();
    const auto found = next.find(key);
    if (found == next.end() || found->second.id != id)
        return;
    next.erase(found);
    try {
        write(next);
    } catch (const std::exception& error) {
        Support::appLogger().error("Failed to write " + file_.filename().string() + ": " + error.what());
    }
    entries_ = std::move(next);
}

void RemoteOutbox::write(const std::map<std::string, RemoteOutboxEntry>& entries)
{
    // Only the values are saved; the next load derives the keys again through key().
    std::vector<RemoteOutboxEntry> list;
    for (const auto& [session, entry] : entries)
        list.push_back(entry);
    std::filesystem::create_directories(file_.parent_path());
    Support::writePrivateFileAtomically(file_, Support::sharedJSONEncode(list));
}

} // namespace Ambrel::App
