#include "Ambrel/UI/Settings/ProxyEnvironmentFilePanels.hpp"

#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Platform/OneShot.hpp"

#include <QApplication>

#include <boost/asio/this_coro.hpp>

#include <memory>
#include <utility>

namespace Ambrel::UI {

using Execution::OpenPanelRequest;

FolderChooser::Options ProxyEnvironmentFilePanels::options(const OpenPanelRequest& request)
{
    const QString prompt = QString::fromStdString(request.prompt);
    FolderChooser::Options options{prompt, prompt, request.startFolder};
    const QString all = QStringLiteral("All files");
    switch (request.kind) {
    case OpenPanelRequest::Kind::VMArchive:
        options.files = true;
        options.filters = {{QStringLiteral("Tart VM archives"), {QStringLiteral("*.tvm")}}, {all, {QStringLiteral("*")}}};
        break;
    case OpenPanelRequest::Kind::Application:
        // An application bundle is a folder on this system.
        break;
    case OpenPanelRequest::Kind::DiskImage:
        options.files = true;
        options.filters = {{QStringLiteral("Disk images"), {QStringLiteral("*.dmg")}}, {all, {QStringLiteral("*")}}};
        break;
    }
    return options;
}

namespace {

using Answer = std::optional<std::filesystem::path>;

// Answers as cancelled once the last holder lets go without an answer: a post the gate dropped,
// an event Qt deleted at quit, a chooser cancelled or destroyed unanswered.
class CancelUnanswered {
public:
    explicit CancelUnanswered(std::shared_ptr<Platform::OneShot<Answer>> answer)
        : answer(std::move(answer))
    {
    }
    CancelUnanswered(const CancelUnanswered&) = delete;
    CancelUnanswered& operator=(const CancelUnanswered&) = delete;
    // This also runs after a real answer, so it relies on the first resume being the one that
    // counts.
    ~CancelUnanswered() { answer->resume(std::nullopt); }

    const std::shared_ptr<Platform::OneShot<Answer>> answer;
};

} // namespace

ProxyEnvironmentFilePanels::ProxyEnvironmentFilePanels(std::shared_ptr<GuiGate> gate, UIWorker& worker)
    : gate_(std::move(gate))
    , worker_(worker)
{
}

asio::awaitable<Answer> ProxyEnvironmentFilePanels::choose(OpenPanelRequest request)
{
    auto answer = std::make_shared<Platform::OneShot<Answer>>(co_await asio::this_coro::executor);
    auto pending = std::make_shared<CancelUnanswered>(answer);
    // The chooser holds `pending` until it answers or goes: a cancel lets it go unanswered.
    gate_->post([request, pending = std::move(pending), &worker = worker_] {
        FolderChooser::choose(worker, options(request), QApplication::activeWindow(),
            [pending](const std::vector<std::filesystem::path>& chosen) { pending->answer->resume(chosen.front()); });
    });
    co_return co_await answer->wait();
}

} // namespace Ambrel::UI
