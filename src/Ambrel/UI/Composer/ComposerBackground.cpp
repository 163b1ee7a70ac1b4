#include "Ambrel/UI/Composer/ComposerBackground.hpp"

#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"

#include <atomic>
#include <string>

namespace Ambrel::UI {

ComposerServices backgroundComposerServices(ModelActions& actions, UIWorker& worker, Platform::Strand strand,
    QObject* receiver)
{
    using Entries = ComposerServices::Entries;
    ComposerServices services;
    services.loadFiles = [&actions, strand, receiver](std::vector<std::filesystem::path> roots,
                             std::function<void(Entries)> done) {
        actions.runOn<Entries>(
            strand, "Composer file index", receiver,
            [roots = std::move(roots)]() { return Support::ProjectFileIndex::load(roots); },
            [done = std::move(done)](ActionResult<Entries> result) {
                done(std::move(result.value).value_or(Entries{}));
            });
    };
    services.prepareImageFile = [&worker, receiver](std::filesystem::path file,
                                    std::function<void(std::optional<PreparedImage>)> done) {
        // Every read lands: each has a key of its own.
        static std::atomic<std::uint64_t> reads = 0;
        worker.run<std::optional<PreparedImage>>(receiver, "composer image " + std::to_string(++reads),
            [file = std::move(file)] { return prepareAttachmentImageFile(file); }, std::move(done));
    };
    return services;
}

} // namespace Ambrel::UI
