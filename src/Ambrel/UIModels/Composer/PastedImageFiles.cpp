/*
 * Keeps pasted images as files in one folder and clears out old ones. Both write() and
 * removeOlderThan() get the path from folder(), so they work on the same place. The file name
 * prefix ties them together: write() gives it to each file, and removeOlderThan() passes over
 * names without it.
 */
#include "Ambrel/UIModels/Composer/PastedImageFiles.hpp"

#include "Ambrel/Support/DataRoot.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Logger.hpp"
#include "Platform/PrivateDirectory.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace Ambrel::UI {

namespace {

constexpr std::string_view filePrefix = "ambrel-paste-";

const Platform::Logger& log()
{
    static const Platform::Logger logger("composer");
    return logger;
}

} // namespace

std::filesystem::path PastedImageFiles::defaultFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        std::filesystem::path folder(runtime);
        // A relative or empty value is passed over, since it would make the folder depend on the
        // working directory.
        if (folder.is_absolute())
            return folder / "ambrel" / "attachments";
    }
    return Support::attachmentsDirectory();
}

PastedImageFiles::PastedImageFiles(std::filesystem::path folder)
    : folder_(std::move(folder))
{
}

const std::filesystem::path& PastedImageFiles::folder() const
{
    // The resolved path is kept in the mutable member, so a later change of the environment does
    // not move the folder.
    if (folder_.empty())
        folder_ = defaultFolder();
    return folder_;
}

std::optional<std::filesystem::path> PastedImageFiles::write(const PreparedImage& image) const
{
    Platform::createPrivateDirectory(folder());
    const char* extension = image.mimeType == "image/png" ? ".png" : ".jpg";
    auto path = folder() / (std::string(filePrefix) + Foundation::newUpperCaseUUIDText() + extension);
    try {
        Platform::writeFileAtomically(
            path, std::string_view(reinterpret_cast<const char*>(image.data.data()), image.data.size()), 0600);
        return path;
    } catch (const std::system_error& error) {
        log().error("Cannot keep a pasted image: " + std::string(error.what()));
        return std::nullopt;
    }
}

void PastedImageFiles::removeOlderThan(std::chrono::seconds maxAge) const
{
    const auto oldest = std::filesystem::file_time_type::clock::now() - maxAge;
    std::error_code error;
    // With the error code, a folder that does not exist yet gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
        std::error_code ignored;
        if (!entry.path().filename().string().starts_with(filePrefix) || !entry.is_regular_file(ignored))
            continue;
        const auto changed = entry.last_write_time(ignored);
        // A time that cannot be read comes back as the minimum, which would look older than any
        // limit, so the error is tested first.
        if (!ignored && changed < oldest)
            std::filesystem::remove(entry.path(), ignored);
    }
}

} // namespace Ambrel::UI
