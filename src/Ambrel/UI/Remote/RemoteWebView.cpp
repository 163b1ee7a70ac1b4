#include "Ambrel/UI/Remote/RemoteWebView.hpp"

#include "Ambrel/Proxy/RemoteWebController.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/ContentUnavailableView.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/KeyedRows.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Workspace/WorkspaceText.hpp"
#include "Platform/BrowserOpener.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <stdexcept>

namespace Ambrel::UI {

namespace {

// The buttons inside the list are borderless.
QToolButton* listButton(const QString& text)
{
    auto* button = new QToolButton;
    button->setText(text);
    button->setAccessibleName(text);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(Theme::get().font(13));
    // In the accent while it can be pressed, muted while it waits.
    auto tint = [button] {
        // Starts from the button's current palette, so roles other than ButtonText keep their
        // values. Active and Inactive get the same accent, which keeps the text from changing when
        // the window loses focus.
        QPalette palette = button->palette();
        const QColor accent = Theme::get().color(Palette::accent);
        palette.setColor(QPalette::Active, QPalette::ButtonText, accent);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, accent);
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::get().color(Palette::secondary, 0.6));
        button->setPalette(palette);
    };
    tint();
    // The button is the connection's context object, so the connection ends with the button while
    // the theme lives on.
    QObject::connect(&Theme::get(), &Theme::appearanceChanged, button, tint);
    return button;
}

// A small spinner beside a label.
QProgressBar* smallSpinner()
{
    auto* bar = new QProgressBar;
    // A range of 0 to 0 puts QProgressBar in its busy state, with no percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(36, 8);
    markDecorative(bar);
    return bar;
}

QLabel* forwardText()
{
    auto* label = new QLabel;
    // Addresses are shown literally; Qt's automatic format could take markup in them for rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(Theme::get().monoSmall());
    return label;
}

// The fields whose changes redraw the page. One that render() comes to depend on must be added
// here, or its change alone would leave the page stale.
const ModelFields webFields{ModelField::WebPorts, ModelField::WebSites, ModelField::WebMappings,
    ModelField::WebSiteForwards, ModelField::WebOpeningSite, ModelField::WebLoading, ModelField::WebOpening,
    ModelField::WebError};

} // namespace

// One running service of the Proxy: its name and port, its forward when one is open, and Open.
class RemoteWebPortRow : public QWidget {
public:
    using Model = RemoteWebViewModel::PortRow;

    RemoteWebPortRow(std::function<void(std::int64_t)> open, std::function<void(std::int64_t)> stop)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(12);
        auto* symbol = decorativeSymbol("globe", Palette::secondary, 16);
        row->addWidget(symbol);
        auto* text = new QVBoxLayout;
        text->setSpacing(4);
        title_ = workspaceText({}, 13, QFont::Medium);
        subtitle_ = workspaceText({}, 12, QFont::Normal, Palette::secondary);
        text->addWidget(title_);
        text->addWidget(subtitle_);
        row->addLayout(text, 1);
        forward_ = forwardText();
        row->addWidget(forward_);
        stop_ = listButton(QStringLiteral("Stop Forwarding"));
        // Reads port_ at the click instead of capturing a number, because render() can give the
        // row another model after the button was connected.
        connect(stop_, &QToolButton::clicked, this, [this, stop] { stop(port_); });
        row->addWidget(stop_);
        open_ = listButton(QStringLiteral("Open"));
        setSymbolIcon(*open_, "arrow.up.right", Palette::accent, 12);
        connect(open_, &QToolButton::clicked, this, [this, open] { open(port_); });
        row->addWidget(open_);
    }

    void render(const Model& model)
    {
        port_ = model.port;
        title_->setText(shownName(model.title));
        subtitle_->setText(shownLine(model.subtitle));
        forward_->setVisible(model.forward.has_value());
        // Without a forward the label is emptied as well as hidden, so an old address does not
        // linger in it.
        forward_->setText(shownLine(model.forward.value_or(std::string())));
        stop_->setVisible(model.forward.has_value());
        open_->setText(QString::fromStdString(model.openTitle));
        // The title comes from the model and can change, so the accessible name is copied from it
        // each time; listButton set it only once.
        open_->setAccessibleName(open_->text());
        open_->setEnabled(model.openEnabled);
    }

private:
    // Zero until the first render(), which must come before the row's buttons are used.
    std::int64_t port_ = 0;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* forward_;
    QToolButton* stop_;
    QToolButton* open_;
};

// One static website of a Proxy project: its path and project, its address once forwarded, and
// Open Website.
class RemoteWebSiteRow : public QWidget {
public:
    using Model = RemoteWebViewModel::SiteRow;

    RemoteWebSiteRow(std::function<void(const std::string& id)> open, std::function<void(std::int64_t)> stop)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(12);
        auto* symbol = decorativeSymbol("doc.richtext", Palette::secondary, 16);
        row->addWidget(symbol);
        auto* text = new QVBoxLayout;
        text->setSpacing(4);
        path_ = workspaceText({}, 13);
        project_ = workspaceText({}, 12, QFont::Normal, Palette::secondary);
        url_ = forwardText();
        text->addWidget(path_);
        text->addWidget(project_);
        text->addWidget(url_);
        row->addLayout(text, 1);
        stop_ = listButton(QStringLiteral("Stop Forwarding"));
        connect(stop_, &QToolButton::clicked, this, [this, stop] {
            // The button's visibility follows the model's url, while the port to stop is a
            // separate optional. Without a port the click does nothing.
            if (forwardedPort_)
                stop(*forwardedPort_);
        });
        row->addWidget(stop_);
        // Spinner and text share one container, so render() can swap them with the Open Website
        // button by two opposite visibility calls.
        opening_ = new QWidget;
        auto* openingRow = new QHBoxLayout(opening_);
        openingRow->setContentsMargins(0, 0, 0, 0);
        openingRow->addWidget(smallSpinner());
        openingRow->addWidget(workspaceText(QStringLiteral("Opening\u2026"), 13, QFont::Normal, Palette::secondary));
        row->addWidget(opening_);
        open_ = listButton(QStringLiteral("Open Website"));
        // Passes the id of the site last rendered; the page turns it back into a full site record.
        connect(open_, &QToolButton::clicked, this, [this, open] { open(id_); });
        row->addWidget(open_);
    }

    void render(const Model& model)
    {
        id_ = model.id;
        forwardedPort_ = model.forwardedRemotePort;
        path_->setText(shownName(model.path));
        project_->setText(shownName(model.projectName));
        url_->setVisible(model.url.has_value());
        url_->setText(shownLine(model.url.value_or(std::string())));
        stop_->setVisible(model.url.has_value());
        opening_->setVisible(model.opening);
        open_->setVisible(!model.opening);
        open_->setEnabled(model.openEnabled);
    }

private:
    std::string id_;
    std::optional<std::int64_t> forwardedPort_;
    QLabel* path_;
    QLabel* project_;
    QLabel* url_;
    QToolButton* stop_;
    QWidget* opening_;
    QToolButton* open_;
};

RemoteWebView::RemoteWebView(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("remoteWebView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->addWidget(buildHeader());

    // Holds what makes sense only with a controller, so render() can hide progress, error, lists
    // and port field in one call. The header and the closing note stay visible.
    controllerArea_ = new QWidget;
    auto* area = new QVBoxLayout(controllerArea_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(18);
    progress_ = new QWidget;
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->addWidget(smallSpinner());
    progressRow->addWidget(workspaceText(QStringLiteral("Looking for running services\u2026"), 13), 1);
    area->addWidget(progress_);
    errorLine_ = new QWidget;
    auto* errorRow = new QHBoxLayout(errorLine_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    auto* errorSymbol = decorativeSymbol("exclamationmark.circle", Palette::danger, 14);
    errorRow->addWidget(errorSymbol, 0, Qt::AlignTop);
    error_ = workspaceText({}, 13, QFont::Normal, Palette::danger, Selectable::Yes);
    error_->setObjectName(QStringLiteral("webError"));
    errorRow->addWidget(error_, 1);
    area->addWidget(errorLine_);
    area->addWidget(buildList(), 1);
    area->addWidget(buildCustomPort());
    column->addWidget(controllerArea_, 1);

    column->addWidget(workspaceText(QStringLiteral("Forwarding stays active when you return to chat. Use Stop Forwarding "
                                                   "to close it. Disconnecting Proxy closes all connections; services "
                                                   "never run on this Mac."),
        12, QFont::Normal, Palette::secondary));
    // Registered after the widgets are built, since render() uses the header button, the lists and
    // the port field without null checks.
    context.mirror.watch(webFields, this, [this](const ModelState&) { render(); });
}

// Defined here because the header only declares KeyedRows, and destroying the unique_ptr members
// needs the complete type.
RemoteWebView::~RemoteWebView() = default;

QWidget* RemoteWebView::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new DesignHeader(QStringLiteral("Web Preview"),
                       QStringLiteral("Open static websites and running services in your Proxy workspace."), "globe"),
        1);
    refresh_ = new QPushButton(QStringLiteral("Refresh"));
    setSymbolIcon(*refresh_, "arrow.clockwise", Palette::ink, 14);
    // The button stays a member because render() enables and disables it from the view model.
    connect(refresh_, &QPushButton::clicked, this, &RemoteWebView::refresh);
    row->addWidget(refresh_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* RemoteWebView::buildList()
{
    auto* card = new CardFrame(18, Palette::surface, Palette::border);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(1, 1, 1, 1);
    // Page 0 is the list and page 1 the placeholder. render() selects them by number, so the order
    // of the two addWidget calls matters.
    listStack_ = new QStackedWidget;
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Left unfilled, like the list widget inside it, so the card's own surface shows behind the
    // rows.
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 6, 0, 6);
    rows->setSpacing(0);
    sitesHeader_ = workspaceText(QStringLiteral("Static Websites \u00B7 No server setup required"), 12, QFont::Medium,
        Palette::secondary);
    sitesHeader_->setContentsMargins(14, 6, 14, 2);
    rows->addWidget(sitesHeader_);
    // Sites and ports each get their own layout, so the two sets of rows are managed apart and the
    // sites stay above the ports.
    sitesLayout_ = new QVBoxLayout;
    sitesLayout_->setSpacing(0);
    rows->addLayout(sitesLayout_);
    portsLayout_ = new QVBoxLayout;
    portsLayout_->setSpacing(0);
    rows->addLayout(portsLayout_);
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    rows->addStretch(1);
    scroll->setWidget(list);
    listStack_->addWidget(scroll);
    auto* placeholder = new ContentUnavailableView("globe", QStringLiteral("No running services"),
        QStringLiteral("Create a static website or start a development server in your session, then refresh."));
    placeholder->setObjectName(QStringLiteral("webPlaceholder"));
    listStack_->addWidget(placeholder);
    cardLayout->addWidget(listStack_);

    auto stop = [this](std::int64_t port) { stopForwarding(port); };
    siteRows_ = std::make_unique<KeyedRows<RemoteWebSiteRow>>(
        *sitesLayout_, [](const RemoteWebViewModel::SiteRow& row) { return row.id; },
        [this, stop](const RemoteWebViewModel::SiteRow&) {
            return new RemoteWebSiteRow(
                [this](const std::string& id) {
                    // The row knows only the id, so the record is looked up in the mirror at the
                    // click and is the current one. If the site has meanwhile left the list,
                    // nothing opens.
                    for (const auto& site : context_.mirror.state().webSites)
                        if (site.id() == id)
                            openSite(site);
                },
                stop);
        });
    portRows_ = std::make_unique<KeyedRows<RemoteWebPortRow>>(
        *portsLayout_, [](const RemoteWebViewModel::PortRow& row) { return std::to_string(row.port); },
        [this, stop](const RemoteWebViewModel::PortRow&) {
            return new RemoteWebPortRow([this](std::int64_t port) { openPort(port); }, stop);
        });
    return card;
}

QWidget* RemoteWebView::buildCustomPort()
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    customPort_ = new QLineEdit;
    customPort_->setObjectName(QStringLiteral("customPort"));
    customPort_->setPlaceholderText(QStringLiteral("Proxy port, e.g. 3000"));
    customPort_->setAccessibleName(QStringLiteral("Proxy port"));
    customPort_->setFixedWidth(200);
    // Typing redraws the page because the view model is made from this text too, and it decides
    // whether Open Port is enabled.
    connect(customPort_, &QLineEdit::textChanged, this, &RemoteWebView::render);
    row->addWidget(customPort_);
    openPort_ = new QPushButton(QStringLiteral("Open Port"));
    connect(openPort_, &QPushButton::clicked, this, &RemoteWebView::openCustomPort);
    row->addWidget(openPort_);
    row->addStretch(1);
    return box;
}

void RemoteWebView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (hasController_) {
        refresh();
        return;
    }
    // Made once per run of the program, by whichever pane appears first.
    std::weak_ptr<Platform::BrowserOpener> browser = context_.browser.weak_from_this();
    context_.actions.run<void>(
        "make web controller", this,
        [browser](App::AppModel& model) -> asio::awaitable<void> {
            if (model.remoteWebController().get())
                co_return;
            auto opener = browser.lock();
            if (!opener)
                throw std::logic_error("The browser opener is gone.");
            model.setRemoteWebController(
                Proxy::RemoteWebController::make(model.mainStrand(), model.weakRouting(), std::move(opener)));
        },
        [this](ActionResult<void> result) {
            if (result.error || result.cancelled)
                return;
            hasController_ = true;
            render();
            refresh();
        });
    render();
}

void RemoteWebView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only the refresh is kept in refreshing_, so hiding the page does not cancel an open or a
    // stop through this handle.
    refreshing_.cancel();
}

void RemoteWebView::refresh()
{
    if (!hasController_)
        return;
    refreshing_ = context_.actions.run<void>("refresh web preview", nullptr, [](App::AppModel& model) -> asio::awaitable<void> {
        if (const auto controller = model.remoteWebController().get())
            co_await controller->refresh();
    });
}

void RemoteWebView::openPort(std::int64_t port)
{
    context_.actions.run<void>("open web port", nullptr, [port](App::AppModel& model) -> asio::awaitable<void> {
        if (const auto controller = model.remoteWebController().get())
            co_await controller->open(port);
    });
}

void RemoteWebView::openCustomPort()
{
    // The text is parsed again at the click, so an entry that does not parse as a port opens
    // nothing, whatever state the button was in.
    if (const auto port = parseCustomPort(customPort_->text().toStdString()))
        openPort(*port);
}

void RemoteWebView::stopForwarding(std::int64_t remotePort)
{
    context_.actions.run<void>(
        "stop web forward", nullptr, [remotePort](App::AppModel& model) -> asio::awaitable<void> {
            if (const auto controller = model.remoteWebController().get())
                co_await controller->stopForwarding(remotePort);
        });
}

void RemoteWebView::openSite(const AmbrelProtocol::StaticSiteInfo& site)
{
    context_.actions.run<void>("open web site", nullptr, [site](App::AppModel& model) -> asio::awaitable<void> {
        if (const auto controller = model.remoteWebController().get())
            co_await controller->openSite(site);
    });
}

// The one place that updates the page after construction. It runs on mirror changes, on typing and
// around the controller's creation, so it must give the right result from any earlier state.
void RemoteWebView::render()
{
    std::optional<RemoteWebState> controller;
    // Left empty until the controller is known, which is how the view model is told there is none,
    // even if the mirror already has web fields.
    if (hasController_)
        controller = RemoteWebState::from(context_.mirror.state());
    shown_ = RemoteWebViewModel::make(controller, customPort_->text().toStdString());
    refresh_->setEnabled(shown_.refreshEnabled);
    controllerArea_->setVisible(shown_.hasController);
    progress_->setVisible(shown_.showsProgress);
    errorLine_->setVisible(shown_.error.has_value());
    error_->setText(shownLines(shown_.error.value_or(std::string())));
    sitesHeader_->setVisible(shown_.showsSitesSection);
    // Each model goes to the row with its key: the site's id here, the port number in the line
    // after.
    siteRows_->render(shown_.sites);
    portRows_->render(shown_.ports);
    listStack_->setCurrentIndex(shown_.showsEmptyState ? 1 : 0);
    openPort_->setEnabled(shown_.openPortEnabled);
}

} // namespace Ambrel::UI
