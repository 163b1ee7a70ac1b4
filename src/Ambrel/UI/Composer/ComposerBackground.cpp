/*
 * Builds the two background jobs of a composer as callables that take their input and a callback
 * for the outcome. Index loads go through the actions on a shared strand, image files through the
 * worker under a key of the receiver's own.
 */
#include "Ambrel/UI/Composer/ComposerBackground.hpp"

#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"

#include <boost/asio/strand.hpp>

#include <cstdint>
#include <string>

namespace Ambrel::UI {

// The actions and the worker are captured by reference and must outlive the returned services.
ComposerServices backgroundComposerServices(ModelActions& actions, UIWorker& worker, QObject* receiver)
{
    // Made once and copied into the closure, so index loads from this composer run one after
    // another.
    const Platform::Strand strand(asio::make_strand(worker.executor()));
    using Entries = ComposerServices::Entries;
    ComposerServices services;
    services.loadFiles = [&actions, strand, receiver](std::vector<std::filesystem::path> roots,
                             std::function<void(Entries)> done) {
        actions.runOn<Entries>(
            strand, "Composer file index", receiver,
            [roots = std::move(roots)]() { return Support::ProjectFileIndex::load(roots); },
            [done = std::move(done)](ActionResult<Entries> result) {
                // A result without a value arrives as an empty list, so the callback still runs.
                done(std::move(result.value).value_or(Entries{}));
            });
    };
    // The composer reads one file at a time and starts another only when it has dropped the
    // one before, whose late result may then go.
    const std::string key = "composer image " + std::to_string(reinterpret_cast<std::uintptr_t>(receiver));
    // The receiver's address in the key keeps two composers apart.
    services.prepareImageFile = [&worker, receiver, key](std::filesystem::path file,
                                    std::function<void(std::optional<PreparedImage>)> done) {
        worker.run<std::optional<PreparedImage>>(receiver, key,
            [file = std::move(file)] { return prepareAttachmentImageFile(file); }, std::move(done));
    };
    return services;
}

} // namespace Ambrel::UI
