#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// A store of settings kept as JSON values in one file, with a volatile argument domain in
// front of it. Values in the argument domain answer first and live only in this process.
// Safe to use from any thread: reads take a snapshot under a lock that is never held across
// I/O, and the file is written by a thread of the store's own.
class UserDefaults {
public:
    // Reads the file when it is first needed. A missing file is an empty store; one that does
    // not read or is not a JSON object is set aside with a log line (Platform::setFileAside)
    // and the store starts empty. When it cannot be set aside it is never replaced: changes
    // then last for the run only.
    explicit UserDefaults(std::filesystem::path file);
    // Writes what is still pending.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The value of a key: the argument domain's when set there, else the file's.
    std::optional<nlohmann::json> value(std::string_view key) const;
    // The value when it is text; absent for a missing key or a value of another kind.
    std::optional<std::string> string(std::string_view key) const;
    // True only for the value true; false for a missing key or a value of another kind.
    bool boolean(std::string_view key) const;

    // Stores the value, which every read sees at once; null removes the key. The whole file
    // (mode 0600) is rewritten shortly after, off the caller's thread, with every change made
    // meanwhile. A failed write is logged, and the value stays in memory for the rest of the run.
    void set(const std::string& key, const nlohmann::json& value);
    // Removes the key from the file; an argument-domain value of the key still answers.
    void remove(std::string_view key);
    // Returns once every change made before the call is written, or its write has failed.
    void flush() const;
    // For a change that is acknowledged once saved: as set, then waits until the file holds
    // it. When the write fails, the key gets back what it held and the write's
    // std::system_error is thrown.
    void save(const std::string& key, const nlohmann::json& value);

    // Sets a value in the volatile argument domain, which is never written to the file; null
    // removes the key from that domain.
    void setArgumentValue(const std::string& key, const nlohmann::json& value);

    const std::filesystem::path& file() const { return file_; }

private:
    struct State;
    void load() const;
    void scheduleWrite();
    void runWriter();
    const std::filesystem::path file_;
    std::unique_ptr<State> state_;
};

} // namespace Platform
