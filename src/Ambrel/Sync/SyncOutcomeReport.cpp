#include "Ambrel/Sync/SyncOutcomeReport.hpp"

#include "Ambrel/Sync/ProjectSyncTexts.hpp"

#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/AppDirectories.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

namespace Ambrel::Sync::SyncOutcomeReport {

namespace fs = std::filesystem;

namespace {

// A long list names the first ones and counts the rest.
constexpr std::size_t listedItems = 10;
// A folder walk stops after this many items.
constexpr std::size_t walkedItems = 100000;

std::string listOf(const std::vector<std::string>& items)
{
    std::string list;
    for (std::size_t index = 0; index < std::min(items.size(), listedItems); ++index)
        list += (index == 0 ? "" : ", ") + items[index];
    if (items.size() > listedItems)
        list += " and " + std::to_string(items.size() - listedItems) + " more";
    return list;
}

std::vector<std::string> stringsAt(const Foundation::JSONValue& record, const char* key)
{
    std::vector<std::string> strings;
    const auto list = record[key];
    const auto items = list ? list->arrayValue() : std::nullopt;
    if (!items)
        return strings;
    for (const auto& item : *items)
        if (auto text = item.stringValue())
            strings.push_back(std::move(*text));
    return strings;
}

} // namespace

std::set<std::string> backupNames(const fs::path& metadata)
{
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(metadata / "sync-backups", error), end; !error && entry != end;
         entry.increment(error))
        names.insert(entry->path().filename().string());
    return names;
}

std::vector<Deleted> deletedSince(const fs::path& root, const fs::path& metadata, const std::set<std::string>& before)
{
    std::vector<Deleted> deleted;
    for (const std::string& name : backupNames(metadata)) {
        if (before.contains(name))
            continue;
        const fs::path backup = metadata / "sync-backups" / name;
        std::ifstream file(backup / "recovery.json");
        std::stringstream text;
        text << file.rdbuf();
        Foundation::JSONValue record;
        try {
            record = Foundation::JSONValue::parse(text.str());
        } catch (const std::exception&) {
            continue;
        }
        for (const std::string& path : stringsAt(record, "existing")) {
            // Written back, or not known to be gone: not a deletion to tell.
            std::error_code error;
            const auto status = fs::symlink_status(root / path, error);
            if (status.type() != fs::file_type::not_found)
                continue;
            deleted.push_back({path, backup / "files"});
        }
    }
    std::sort(deleted.begin(), deleted.end(), [](const Deleted& a, const Deleted& b) { return a.path < b.path; });
    return deleted;
}

std::vector<Skipped> skippedItems(const fs::path& root)
{
    std::vector<Skipped> skipped;
    std::error_code error;
    fs::recursive_directory_iterator entry(root, fs::directory_options::skip_permission_denied, error);
    std::size_t walked = 0;
    for (const fs::recursive_directory_iterator end; !error && entry != end && walked < walkedItems;
         entry.increment(error), ++walked) {
        const std::string name = entry->path().filename().string();
        if (AmbrelProtocol::ProjectSyncRules::excludes(name) || AmbrelProtocol::ProjectSyncRules::protects(name)) {
            entry.disable_recursion_pending();
            continue;
        }
        // The kind the listing gave, examined again only where it gave none. Only a skipped
        // item's path is made: making one costs more than examining the item.
        std::error_code statError;
        const bool link = entry->is_symlink(statError);
        if (statError)
            continue;
        const auto relative = [&entry, &root] { return entry->path().lexically_relative(root).generic_string(); };
        if (link) {
            skipped.push_back({relative(), Skipped::Reason::Link});
        } else if (entry->is_regular_file(statError) && !statError) {
            const auto size = entry->file_size(statError);
            if (!statError && size > static_cast<std::uintmax_t>(AmbrelProtocol::ProjectSyncRules::maxFileBytes))
                skipped.push_back({relative(), Skipped::Reason::OverLimit});
        }
    }
    std::sort(skipped.begin(), skipped.end(), [](const Skipped& a, const Skipped& b) { return a.path < b.path; });
    return skipped;
}

std::string fileCount(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

namespace {

// The highest folder above `path` that is gone from `root`; none while its folder is there.
std::optional<std::string> goneFolder(const fs::path& root, const std::string& path)
{
    std::optional<std::string> gone;
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
        std::error_code error;
        const std::string folder = path.substr(0, slash);
        if (fs::symlink_status(root / folder, error).type() != fs::file_type::not_found)
            break;
        gone = folder;
    }
    return gone;
}

} // namespace

std::string deletedNames(const fs::path& root, const std::vector<Deleted>& deleted)
{
    // In path order, a gone folder where its first file was.
    std::vector<std::string> names;
    std::map<std::string, std::size_t> folderFiles;
    for (const auto& item : deleted) {
        const auto folder = goneFolder(root, item.path);
        if (!folder) {
            names.push_back(item.path);
            continue;
        }
        if (folderFiles[*folder]++ == 0)
            names.push_back(*folder + "/");
    }
    for (std::string& name : names)
        if (name.ends_with('/'))
            name += " (" + fileCount(folderFiles[name.substr(0, name.size() - 1)]) + ")";
    return names.empty() ? std::string() : listOf(names);
}

std::string deletedText(const fs::path& root, const std::vector<Deleted>& deleted)
{
    if (deleted.empty())
        return {};
    std::set<std::string> folders;
    for (const auto& item : deleted)
        folders.insert(Platform::AppDirectories::homeRelativePath(item.copies.string()));
    return ProjectSyncTexts::deletedOnProxy(
        deletedNames(root, deleted), listOf(std::vector<std::string>(folders.begin(), folders.end())));
}

std::string text(const fs::path& root, const std::vector<Deleted>& deleted, const std::vector<Skipped>& skipped)
{
    std::string lines;
    if (!deleted.empty())
        lines += "\n" + deletedText(root, deleted);
    if (!skipped.empty()) {
        std::vector<std::string> items;
        for (const auto& item : skipped)
            items.push_back(item.path
                + (item.reason == Skipped::Reason::Link ? ProjectSyncTexts::skippedLink
                                                        : ProjectSyncTexts::skippedOverLimit));
        lines += "\n" + ProjectSyncTexts::notSynced(listOf(items));
    }
    return lines;
}

} // namespace Ambrel::Sync::SyncOutcomeReport
