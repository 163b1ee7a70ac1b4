#include "Ambrel/UI/Settings/ProxyEnvironmentFilePanels.hpp"

#include "Platform/OneShot.hpp"

#include <QApplication>
#include <QFileDialog>

#include <boost/asio/this_coro.hpp>

#include <memory>

namespace Ambrel::UI {

using Execution::OpenPanelRequest;

QFileDialog* ProxyEnvironmentFilePanels::makeDialog(const OpenPanelRequest& request, QWidget* parent)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("proxyEnvironmentPanel"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    dialog->setWindowTitle(QString::fromStdString(request.prompt));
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

asio::awaitable<std::optional<std::filesystem::path>> ProxyEnvironmentFilePanels::choose(OpenPanelRequest request)
{
    using Answer = std::optional<std::filesystem::path>;
    auto answer = std::make_shared<Platform::OneShot<Answer>>(co_await asio::this_coro::executor);
    const bool posted = qApp && QMetaObject::invokeMethod(qApp, [request, answer] {
        auto* dialog = makeDialog(request, QApplication::activeWindow());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
            const QStringList chosen = dialog->selectedFiles();
            if (result == QDialog::Accepted && !chosen.isEmpty())
                answer->resume(std::filesystem::path(chosen.front().toStdString()));
            else
                answer->resume(std::nullopt);
        });
        // A dialog destroyed unanswered (the program ends) counts as cancelled.
        QObject::connect(dialog, &QObject::destroyed, [answer] { answer->resume(std::nullopt); });
        dialog->open();
    }, Qt::QueuedConnection);
    if (!posted)
        co_return std::nullopt;
    co_return co_await answer->wait();
}

} // namespace Ambrel::UI
