/*
 * Asks the user for a file or folder on behalf of a coroutine that does not run on the GUI thread.
 * choose posts the dialog's creation through the gate and waits on a one-shot answer, which the
 * dialog's finished signal fills with the path or with nothing. A shared guard travels with the
 * post and the dialog, and its destruction also ends the wait.
 */
#include "Ambrel/UI/Settings/ProxyEnvironmentFilePanels.hpp"

#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Platform/OneShot.hpp"

#include <QApplication>
#include <QFileDialog>

#include <boost/asio/this_coro.hpp>

#include <memory>
#include <utility>

namespace Ambrel::UI {

using Execution::OpenPanelRequest;

QFileDialog* ProxyEnvironmentFilePanels::makeDialog(const OpenPanelRequest& request, QWidget* parent)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("proxyEnvironmentPanel"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    dialog->setWindowTitle(QString::fromStdString(request.prompt));
    // With no start folder given, the dialog keeps its own default.
    if (!request.startFolder.empty())
        dialog->setDirectory(QString::fromStdString(request.startFolder.string()));
    switch (request.kind) {
    case OpenPanelRequest::Kind::VMArchive:
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters({QStringLiteral("Tart VM archives (*.tvm)"), QStringLiteral("All files (*)")});
        break;
    case OpenPanelRequest::Kind::Application:
        // An application bundle is a folder on this system.
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    case OpenPanelRequest::Kind::DiskImage:
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters({QStringLiteral("Disk images (*.dmg)"), QStringLiteral("All files (*)")});
        break;
    }
    return dialog;
}

namespace {

using Answer = std::optional<std::filesystem::path>;

// Answers as cancelled once the last holder lets go without an answer: a post the gate dropped,
// an event Qt deleted at quit, a dialog destroyed unanswered.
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

ProxyEnvironmentFilePanels::ProxyEnvironmentFilePanels(std::shared_ptr<GuiGate> gate)
    : gate_(std::move(gate))
{
}

asio::awaitable<Answer> ProxyEnvironmentFilePanels::choose(OpenPanelRequest request)
{
    auto answer = std::make_shared<Platform::OneShot<Answer>>(co_await asio::this_coro::executor);
    // Moved into the post below, so this coroutine keeps only the answer. A copy held here would
    // keep the guard alive, and a dropped post would leave the wait without an end.
    auto pending = std::make_shared<CancelUnanswered>(answer);
    gate_->post([request, pending = std::move(pending)] {
        auto* dialog = makeDialog(request, QApplication::activeWindow());
        // Deleting the closed dialog also drops its connection and the guard held there.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, pending](int result) {
            const QStringList chosen = dialog->selectedFiles();
            // Accepting with no file selected counts as cancelled.
            if (result == QDialog::Accepted && !chosen.isEmpty())
                pending->answer->resume(std::filesystem::path(chosen.front().toStdString()));
            else
                pending->answer->resume(std::nullopt);
        });
        // open() returns at once, unlike exec(), so no nested event loop runs inside the post.
        dialog->open();
    });
    co_return co_await answer->wait();
}

} // namespace Ambrel::UI
