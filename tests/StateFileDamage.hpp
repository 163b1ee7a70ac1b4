#pragma once

// The ways a state file is found damaged on disk, for tables of cases over each state file.

#include "Platform/Logger.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace StateFileDamage {

struct Damage {
    const char* name;
    // The damaged text, from the whole text and the place of a byte the damage must reach, with
    // at least two bytes after it: in JSON, a string's opening '"' or a byte inside it.
    std::string (*damaged)(std::string text, std::size_t at);

    // What the file holds once damaged.
    std::string text(const std::string& whole, std::size_t at) const { return damaged ? damaged(whole, at) : whole; }
};

inline const std::vector<Damage>& damages()
{
    static const std::vector<Damage> all = {
        {"truncated", [](std::string text, std::size_t at) { return text.substr(0, at + 2); }},
        {"zero-filled",
            [](std::string text, std::size_t at) {
                std::fill(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), '\0');
                return text;
            }},
        {"bit-flipped",
            [](std::string text, std::size_t at) {
                text[at] = static_cast<char>(text[at] ^ 0x80);
                return text;
            }},
        {"invalid UTF-8",
            [](std::string text, std::size_t at) {
                text[at + 1] = '\xC0';
                return text;
            }},
        // The bytes stay; only another user's reading fails (see AsDamaged).
        {"unreadable by this user", nullptr},
    };
    return all;
}

// Damages `file`, whose content is `text`, in place. For an unreadable file it also holds, for
// its lifetime, this thread's reading as another user's process would read: call the code that
// reads the file on this thread meanwhile.
class AsDamaged {
public:
    AsDamaged(const Damage& damage, const std::filesystem::path& file, const std::string& text, std::size_t at)
    {
        if (damage.damaged) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << damage.damaged(text, at);
            return;
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        ::chmod(file.c_str(), 0);
        withoutOverride_.emplace();
    }

private:
    std::optional<TestSupport::WithoutFileAccessOverride> withoutOverride_;
};

// Every log line of the scope, of every logger.
class LogCapture {
public:
    explicit LogCapture(std::filesystem::path file)
        : file_(std::move(file))
    {
        Platform::Logger::setLogFile(file_.string());
    }
    ~LogCapture() { Platform::Logger::setLogFile(""); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const { return std::filesystem::exists(file_) ? TestSupport::readFile(file_) : ""; }

private:
    std::filesystem::path file_;
};

// The names in `folder` that begin with `prefix`.
inline std::vector<std::string> namesStartingWith(const std::filesystem::path& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix))
            names.push_back(entry.path().filename().string());
    return names;
}

// Expects `file` renamed aside whole, holding `kept`, and named with its new name in exactly
// one line of `log`, which holds none of `secrets`.
inline void expectKeptAside(const std::filesystem::path& file, const std::string& kept, const std::string& log,
    const std::vector<std::string>& secrets = {})
{
    const auto names = namesStartingWith(file.parent_path(), file.filename().string() + ".corrupt-");
    ASSERT_EQ(names.size(), 1u) << log;
    EXPECT_EQ(TestSupport::readFile(file.parent_path() / names[0]), kept);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = std::min(log.find('\n', start), log.size());
        lines += log.substr(start, end - start).find(names[0]) != std::string::npos;
        start = end + 1;
    }
    EXPECT_EQ(lines, 1u) << log;
    for (const auto& secret : secrets)
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
}

} // namespace StateFileDamage
