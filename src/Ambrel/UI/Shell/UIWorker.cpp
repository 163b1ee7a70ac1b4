/*
 * Carries results from the pool's threads back to the thread that owns the worker, and reads small
 * regular files whole.
 */
#include "Ambrel/UI/Shell/UIWorker.hpp"

#include "Platform/OpenBeneath.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace Ambrel::UI {

// The queued call runs in the event loop of the thread context_ lives in, whichever pool thread
// posts it.
UIWorker::UIWorker(std::size_t threads)
    : pool_(threads, [this](std::function<void()> call) { QMetaObject::invokeMethod(&context_, std::move(call), Qt::QueuedConnection); })
{
}

std::optional<QByteArray> UIWorker::readRegularFile(const std::filesystem::path& file, std::int64_t maxBytes)
{
    // An empty path or one that ends in a slash names no entry to open.
    if (!file.has_filename())
        return std::nullopt;
    const Platform::UniqueFd folder(::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return std::nullopt;
    auto entry = Platform::openEntryBeneath(folder.get(), file.filename());
    if (!entry || entry->isFolder || entry->size > maxBytes)
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(entry->size));
    qsizetype filled = 0;
    // A read may give fewer bytes than asked, so it repeats up to the size measured at opening. If
    // 100 bytes were measured but the file now ends after 60, the result is cut to 60.
    while (filled < bytes.size()) {
        const ssize_t got = ::read(entry->descriptor.get(), bytes.data() + filled, static_cast<std::size_t>(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace Ambrel::UI
