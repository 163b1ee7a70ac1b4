/*
 * Builds a page that sends one raw request to the Proxy and shows what comes back. The combo box
 * and the editor write each change straight into tools_, and render() carries the model's state
 * the other way, to the button, the editor and the result. run() asks the model for a request,
 * sends it through the action runner and gives the reply or the error back to the model, with a
 * render() after each step.
 */
#include "Ambrel/UI/Workspace/RemoteToolsView.hpp"

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Workspace/WorkspaceText.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <chrono>

namespace Ambrel::UI {

namespace {

// The longest wait handed to the Proxy call with each request from this page.
constexpr std::chrono::seconds consoleRequestWait{90};

} // namespace

RemoteToolsView::RemoteToolsView(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("remoteToolsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(new DesignHeader(
        QStringLiteral("Advanced"), QStringLiteral("All operations run remotely on Proxy."), "slider.horizontal.3"));

    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = workspaceText(QStringLiteral("Remote Action"), 13);
    pickerLabel->setWordWrap(false);
    pickerRow->addWidget(pickerLabel);
    method_ = new QComboBox;
    method_->setObjectName(QStringLiteral("remoteAction"));
    method_->setAccessibleName(QStringLiteral("Remote Action"));
    pickerLabel->setBuddy(method_);
    for (const auto method : RemoteToolsModel::methods)
        method_->addItem(QString::fromStdString(AmbrelProtocol::toWire(method)));
    // Connected after the items are in, so the index change from the first insertion is not heard.
    // The model's starting method therefore has to be the first entry for the box and the model to
    // agree.
    connect(method_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means no selection and would become a huge array position in the cast.
        // Other indexes match the array because the items were added in its order.
        if (index >= 0)
            tools_.method = RemoteToolsModel::methods[static_cast<std::size_t>(index)];
    });
    pickerRow->addWidget(method_);
    pickerRow->addStretch(1);
    column->addLayout(pickerRow);

    column->addWidget(workspaceText(QStringLiteral("Parameters (JSON)"), 12, QFont::Normal, Palette::secondary));
    auto* editorCard = new CardFrame(14, Palette::surface, Palette::border);
    editorCard->setFixedHeight(150);
    auto* editorLayout = new QVBoxLayout(editorCard);
    editorLayout->setContentsMargins(12, 12, 12, 12);
    params_ = new QPlainTextEdit(QString::fromStdString(tools_.params));
    params_->setObjectName(QStringLiteral("consoleParameters"));
    params_->setAccessibleName(QStringLiteral("Parameters (JSON)"));
    params_->setFont(Theme::get().mono());
    params_->setFrameShape(QFrame::NoFrame);
    params_->viewport()->setAutoFillBackground(false);
    // Tab moves on to the next control, so keyboard users are not caught in the editor.
    params_->setTabChangesFocus(true);
    // Each edit reaches the model at once, so run() never has to read the editor.
    connect(params_, &QPlainTextEdit::textChanged, this, [this] { tools_.params = params_->toPlainText().toStdString(); });
    editorLayout->addWidget(params_);
    column->addWidget(editorCard);

    button_ = new DesignPrimaryButton(QStringLiteral("Run on Proxy"));
    button_->setObjectName(QStringLiteral("runOnProxy"));
    connect(button_, &QPushButton::clicked, this, &RemoteToolsView::run);
    column->addWidget(button_, 0, Qt::AlignLeft);

    result_ = new QPlainTextEdit;
    result_->setObjectName(QStringLiteral("consoleResult"));
    result_->setAccessibleName(QStringLiteral("Result"));
    result_->setReadOnly(true);
    result_->setLineWrapMode(QPlainTextEdit::NoWrap);
    result_->setFont(Theme::get().mono());
    column->addWidget(result_, 1);
    render();
}

void RemoteToolsView::run()
{
    // The model decides whether there is something to send. Drawing comes before the check, so
    // what the model changed shows even when it returns no request.
    auto request = tools_.run();
    render();
    if (!request)
        return;
    context_.actions.run<Foundation::JSONValue>(
        "run remote request", this,
        [request = std::move(*request)](App::AppModel& model) -> asio::awaitable<Foundation::JSONValue> {
            co_return co_await model.routing().proxyRequestRaw(request.method, request.params, consoleRequestWait);
        },
        [this](ActionResult<Foundation::JSONValue> result) {
            // A result without a value counts as a failure, and a missing error text becomes an
            // empty string so that fail() still ends the request.
            if (result.value)
                tools_.finish(result.value);
            else
                tools_.fail(result.error.value_or(std::string()));
            render();
        });
}

void RemoteToolsView::render()
{
    button_->setText(QString::fromStdString(tools_.buttonTitle()));
    button_->setAccessibleName(button_->text());
    button_->setEnabled(!tools_.busy);
    params_->setEnabled(tools_.editable());
    const QString result = QString::fromStdString(tools_.result);
    // Setting the same text again would reset the reader's selection and scroll position, so an
    // unchanged result is left alone.
    if (result_->toPlainText() != result)
        result_->setPlainText(result);
}

} // namespace Ambrel::UI
