/*
 * Walks a project folder on disk, sets it against the list of files that sync carries, and words
 * what is left over as a short English text. find() builds a Walk from the carried list, runs it
 * from the root and sorts the result by path. Inside it, folder() and item() call each other to
 * descend only into folders that hold a carried file, while count() sums up each other folder as
 * one item. sentence() groups such a list by reason and relies on its path order for ties.
 */
#include "Ambrel/UIModels/SyncViews/ProjectSkippedItems.hpp"

#include "AmbrelProtocol/ProjectSyncRules.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

namespace Ambrel::UI::ProjectSkippedItems {

namespace {

namespace fs = std::filesystem;
using Reason = ProjectSkippedItem::Reason;

// A walk stops after this many items, a folder's count included.
constexpr std::size_t walkedItems = 100000;
// Each list of the sentence names this many and counts the rest.
constexpr std::size_t listedItems = 6;

// One walk over one root. The visited count is shared by folder(), item() and count() and is not
// reset, so a huge excluded folder can use up the bound and leave later items unlisted. A stop
// request ends the walk the same way, with the items found so far.
class Walk {
public:
    Walk(const std::vector<std::string>& carried, std::stop_token stop)
        : carried_(carried.begin(), carried.end())
        , stop_(std::move(stop))
    {
        // Records each ancestor of a carried file: "src/ui/a.cpp" adds "src" and "src/ui". item()
        // uses this to tell a folder to descend into from one to report whole.
        for (const std::string& path : carried)
            for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                holding_.insert(path.substr(0, slash));
    }

    void folder(const fs::path& at, const std::string& prefix)
    {
        std::error_code error;
        // With the error_code overloads a folder that cannot be opened ends this loop instead of
        // throwing, and the walk goes on with the parent's next entry.
        for (fs::directory_iterator entry(at, error), end; !error && entry != end && more(); entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (name == ".git")
                continue;
            item(*entry, prefix + name);
        }
    }

    std::vector<ProjectSkippedItem> items;

private:
    bool more() const { return visited_ < walkedItems && !stop_.stop_requested(); }

    void item(const fs::directory_entry& entry, const std::string& path)
    {
        ++visited_;
        std::error_code error;
        // symlink_status looks at the link itself, so a link to a folder is listed as a link and
        // not walked, which also keeps link cycles out.
        const auto status = entry.symlink_status(error);
        if (error)
            return;
        if (fs::is_symlink(status)) {
            items.push_back({path, Reason::Link, 0});
        } else if (fs::is_directory(status)) {
            // With only "src/a.cpp" carried, "src" is walked, while a "build" holding 12 files
            // becomes "build/" with a count of 12. A folder in which no file is counted, such as
            // an empty one, is not listed.
            if (holding_.contains(path))
                folder(entry.path(), path + "/");
            else if (const std::size_t files = count(entry.path()); files > 0)
                items.push_back({path + "/", Reason::Excluded, files});
        } else if (fs::is_regular_file(status) && !carried_.contains(path)) {
            const auto size = entry.file_size(error);
            // A file of exactly the limit is still Excluded, and so is one whose size cannot be
            // read.
            const bool over = !error && size > static_cast<std::uintmax_t>(AmbrelProtocol::ProjectSyncRules::maxFileBytes);
            items.push_back({path, over ? Reason::OverLimit : Reason::Excluded, 0});
        }
    }

    std::size_t count(const fs::path& at)
    {
        std::size_t files = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(at, error), end; !error && entry != end && more();
             entry.increment(error)) {
            ++visited_;
            // is_regular_file follows links, so the second test is what keeps a link to a file out
            // of the count.
            if (entry->is_regular_file(error) && !entry->is_symlink(error))
                ++files;
        }
        return files;
    }

    std::set<std::string> carried_;
    std::set<std::string> holding_;
    std::stop_token stop_;
    std::size_t visited_ = 0;
};

std::string grouped(std::size_t number)
{
    std::string digits = std::to_string(number);
    // Goes from right to left, so an inserted comma does not shift the places still to come:
    // 1234567 becomes 1234,567 and then 1,234,567. The index is signed because one or two digits
    // make it negative, which skips the loop.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// Eight names give the first six, joined by commas, and then " and 2 more".
std::string listOf(const std::vector<std::string>& names)
{
    std::string list;
    for (std::size_t index = 0; index < std::min(names.size(), listedItems); ++index)
        list += (index == 0 ? "" : ", ") + names[index];
    if (names.size() > listedItems)
        list += " and " + std::to_string(names.size() - listedItems) + " more";
    return list;
}

} // namespace

std::vector<ProjectSkippedItem> find(const fs::path& root, const std::vector<std::string>& carried, std::stop_token stop)
{
    Walk walk(carried, std::move(stop));
    walk.folder(root, "");
    // Directory iteration has no set order, so sorting makes the result repeatable.
    std::sort(walk.items.begin(), walk.items.end(),
        [](const ProjectSkippedItem& left, const ProjectSkippedItem& right) { return left.path < right.path; });
    // A member of a local is not moved implicitly on return; without std::move the list would be
    // copied.
    return std::move(walk.items);
}

std::string sentence(const std::vector<ProjectSkippedItem>& items)
{
    std::vector<const ProjectSkippedItem*> excluded;
    std::vector<std::string> links;
    std::vector<std::string> over;
    for (const ProjectSkippedItem& item : items) {
        if (item.reason == Reason::Link)
            links.push_back(item.path);
        else if (item.reason == Reason::OverLimit)
            over.push_back(item.path);
        else
            excluded.push_back(&item);
    }
    // The folders that hold the most first, then the files, each in path order.
    std::stable_sort(excluded.begin(), excluded.end(),
        [](const ProjectSkippedItem* left, const ProjectSkippedItem* right) { return left->files > right->files; });
    std::vector<std::string> names;
    // The trailing "/" that item() adds marks a folder, and only folders show a count. Files keep
    // a count of 0, which is what sorts them behind the folders.
    for (const ProjectSkippedItem* item : excluded)
        names.push_back(item->path.ends_with('/')
                ? item->path + " (" + grouped(item->files) + (item->files == 1 ? " file)" : " files)")
                : item->path);
    std::string text;
    const auto add = [&text](const std::string& opening, const std::vector<std::string>& list) {
        if (!list.empty())
            text += (text.empty() ? "" : " ") + opening + listOf(list) + ".";
    };
    add("Not synced: ", names);
    add("Links are not synced: ", links);
    // The size is spelled out here, while item() compares with maxFileBytes, so the two have to
    // change together.
    add("Over 32 MiB, not synced: ", over);
    return text;
}

} // namespace Ambrel::UI::ProjectSkippedItems
