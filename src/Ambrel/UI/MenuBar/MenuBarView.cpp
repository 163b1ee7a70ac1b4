/*
 * Builds the menu bar panel and redraws it when a watched part of the model changes. Between a
 * header and a footer lies a stack of three pages, for restoring the sign-in, signing in and being
 * signed in. Each notification from the mirror becomes a StatusPanelViewModel, and render()
 * applies it and picks the page. Clicks go out through the shared UIContext to its windows,
 * actions and quit handler. render() ends by resizing the window, so changes to the widgets belong
 * before that step.
 */
#include "Ambrel/UI/MenuBar/MenuBarView.hpp"

#include "Ambrel/UI/Approvals/PreviewApprovalCard.hpp"
#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Divider.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/KeyedRows.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/PlanUsageView.hpp"
#include "Ambrel/UI/Kit/StatusBadge.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/MenuBar/LoginForm.hpp"
#include "Ambrel/UI/MenuBar/PairingRequestCard.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Kit/PlanUsageViewModel.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr int panelPadding = 14;

// A filled circle in an adaptive colour.
class Dot : public QWidget {
public:
    explicit Dot(Fill fill = {Palette::secondary, 1})
        : fill_(fill)
    {
        setFixedSize(6, 6);
        markDecorative(this);
    }
    // Only schedules a repaint. The palette entry is turned into a colour in paintEvent(), so the
    // dot stores no fixed colour.
    void setFill(Fill fill)
    {
        fill_ = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this the default pen would draw an outline around a circle only 6 px wide.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::get().color(fill_.color, fill_.opacity));
        painter.drawEllipse(rect());
    }

private:
    Fill fill_;
};

// The panel's own layout has no spacing, so these margins of 8 px above and below the line are
// what keeps the sections apart.
QWidget* spacedDivider()
{
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(divider());
    markDecorative(holder);
    return holder;
}

// Makes a small borderless button for the footer. It has no parent until a layout adopts it, and
// its object name is what sets it apart from its siblings.
QPushButton* flatButton(const QString& title, const QString& name)
{
    auto* button = new QPushButton(title);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFont(Theme::get().font(12));
    return button;
}

// One session: its dot, title, project and agent, and its badge. Carries no action.
QWidget* sessionRow(const StatusPanelViewModel::SessionRow& session)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("sessionRow"));
    row->setAccessibleName(shownName(session.title));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(8);
    layout->addWidget(new Dot(session.dot));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = plainLabel(shownName(session.title), 12.5, QFont::Medium);
    // An ignored width keeps a long title from widening the panel: the label takes what the dot
    // and the badge leave over. The subtitle does the same.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* subtitle = plainLabel(shownLine(session.subtitle), 11.5);
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setInk(*subtitle, Palette::secondary);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    layout->addWidget(new StatusBadge(session.status));
    return row;
}

// Empties a layout whose items are plain widgets. A layout item does not own its widget, so both
// are deleted; for a spacer the widget is null and deleting it does nothing. Widgets inside a
// nested layout would not be reached, so add only widgets to a layout cleared this way.
void clear(QVBoxLayout& layout)
{
    while (QLayoutItem* item = layout.takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

// The box showing what a missing permission means for the user, with a button that has the model
// check again. `context` is captured by reference in the click handler and must outlive this
// widget.
PermissionHint::PermissionHint(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , text_(new WrapLabel)
{
    setObjectName(QStringLiteral("permissionHint"));
    auto* outer = new QVBoxLayout(this);
    // The gap above the box belongs to the widget itself, so it disappears when render() hides the
    // hint.
    outer->setContentsMargins(0, 8, 0, 0);
    auto* box = new CardFrame(10, Palette::warningBackground, Palette::warningBorder);
    outer->addWidget(box);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    auto* line = new QHBoxLayout;
    auto* symbol = new QLabel;
    setSymbolPixmap(*symbol, "exclamationmark.shield", Palette::ink, 14);
    markDecorative(symbol);
    text_->setFont(Theme::get().font(11.5, QFont::Medium));
    line->addWidget(symbol, 0, Qt::AlignTop);
    line->addWidget(text_, 1);
    layout->addLayout(line);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* refresh = new QPushButton(QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("refreshPermissions"));
    refresh->setFlat(true);
    buttons->addWidget(refresh);
    layout->addLayout(buttons);
    // Nothing is updated here after the click. A changed permission comes back through the
    // mirror's watch in MenuBarView, which renders or hides the hint.
    connect(refresh, &QPushButton::clicked, this, [&context] {
        context.actions.post("refreshPermissions", [](App::AppModel& model) { model.refreshPermissions(); });
    });
}

void PermissionHint::render(const StatusPanelViewModel::PermissionHint& hint)
{
    text_->setText(QString::fromStdString(hint.text));
    setAccessibleName(text_->text());
}

// A narrower widget wraps its text into more lines, so the minimum height is worked out again on
// each resize. It depends on the width alone, so the resize that a new minimum causes arrives at
// the same value and the process settles.
void PermissionHint::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The panel's layout asks the text for its height at its natural width, not at this one.
    text_->setMinimumHeight(text_->heightForWidth(text_->width()));
}

MenuBarView::MenuBarView(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("menuBarView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(panelPadding, panelPadding, panelPadding, panelPadding);
    // No spacing here: the gaps come from the margins of the parts, so a hidden part leaves no
    // empty strip behind.
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(spacedDivider());

    auto* middle = new QWidget;
    middle_ = new QStackedLayout(middle);
    auto* spinnerBox = new QWidget;
    auto* spinnerLayout = new QHBoxLayout(spinnerBox);
    auto* spinner = new QProgressBar;
    // A range from 0 to 0 makes the bar show endless activity, as there is no progress to measure.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    spinner->setAccessibleName(QStringLiteral("Restoring the sign-in"));
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    spinner_ = spinnerBox;
    signIn_ = new LoginForm(context_, LoginFormLayout::Compact);
    signedIn_ = buildSignedIn();
    // The three pages exist side by side for the life of the panel and are only switched, so the
    // form keeps what was typed while another page shows.
    middle_->addWidget(spinner_);
    middle_->addWidget(signIn_);
    middle_->addWidget(signedIn_);
    layout->addWidget(middle);

    layout->addWidget(spacedDivider());
    layout->addWidget(buildFooter());

    // The parts of the model that lead to a render. When StatusPanelViewModel::make() starts to
    // read another field, add it here, or the panel will not follow its changes. The watch comes
    // last because render() uses the widgets built above.
    const ModelFields fields{ModelField::Auth, ModelField::Connection, ModelField::PendingPairingRequests,
        ModelField::ActivePairings, ModelField::Summaries, ModelField::Usage, ModelField::ScreenPermission,
        ModelField::AccessibilityPermission, ModelField::Mode, ModelField::PendingPreviewApprovals};
    context_.mirror.watch(fields, this, [this](const ModelState& state) { render(StatusPanelViewModel::make(state)); });
}

// Defined here, where KeyedRows and the card types are complete, which a unique_ptr needs in order
// to delete what it holds.
MenuBarView::~MenuBarView() = default;

// The title and the connection text start out empty and get their content from render().
QWidget* MenuBarView::buildHeader()
{
    auto* header = new QWidget;
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new AmbrelMark(26));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = plainLabel({}, 14, QFont::DemiBold);
    title_->setObjectName(QStringLiteral("panelTitle"));
    auto* status = new QHBoxLayout;
    status->setSpacing(5);
    // Kept in `dot_` for render(), which casts it back to Dot, so the widget stored there must be
    // one.
    auto* dot = new Dot;
    dot_ = dot;
    connection_ = new QLabel;
    connection_->setObjectName(QStringLiteral("connectionStatus"));
    // A QLabel otherwise guesses whether its text is rich text, and markup in the connection text
    // would be interpreted.
    connection_->setTextFormat(Qt::PlainText);
    connection_->setFont(Theme::get().font(11.5));
    setInk(*connection_, Palette::secondary);
    status->addWidget(dot_);
    status->addWidget(connection_);
    status->addStretch();
    texts->addWidget(title_);
    texts->addLayout(status);
    layout->addLayout(texts, 1);
    auto* open = new QToolButton;
    open->setObjectName(QStringLiteral("openMainWindow"));
    open->setAutoRaise(true);
    setSymbolIcon(*open, "macwindow", Palette::ink, 16);
    open->setToolTip(QStringLiteral("Open Ambrel"));
    open->setAccessibleName(QStringLiteral("Open Ambrel"));
    layout->addWidget(open);
    connect(open, &QToolButton::clicked, this, [this] { context_.windows.show(); });
    return header;
}

// Stacks the cards that wait for an answer on top, then devices, sessions, plan usage and the
// permission hint. It must run before the first render(), which uses the row holders and labels
// made here without checking them.
QWidget* MenuBarView::buildSignedIn()
{
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    requests_ = new QVBoxLayout;
    requests_->setContentsMargins(0, 0, 0, 0);
    requests_->setSpacing(8);
    layout->addLayout(requests_);
    // A card keeps the user's choices while its pairing stays listed.
    requestRows_ = std::make_unique<KeyedRows<PairingRequestCard>>(
        *requests_, [](const AmbrelClient::Pairing& pairing) { return pairing.id; },
        [this](const AmbrelClient::Pairing& pairing) { return new PairingRequestCard(context_, pairing); });

    // These cards are keyed by folder, where the pairing cards above are keyed by id. The key must
    // be unique within the list, as it is what matches a new entry to the card already there.
    previewApprovals_ = new QVBoxLayout;
    previewApprovals_->setContentsMargins(0, 0, 0, 0);
    previewApprovals_->setSpacing(8);
    layout->addLayout(previewApprovals_);
    previewApprovalRows_ = std::make_unique<KeyedRows<PreviewApprovalCard>>(
        *previewApprovals_, [](const PreviewApprovalCard::Model& card) { return card.folder; },
        [this](const PreviewApprovalCard::Model& card) { return new PreviewApprovalCard(context_, card); });

    auto* devices = new QHBoxLayout;
    deviceCount_ = plainLabel({}, 12);
    deviceCount_->setObjectName(QStringLiteral("deviceCount"));
    setInk(*deviceCount_, Palette::secondary);
    auto* pair = new QPushButton(QStringLiteral("Pair New Device"));
    pair->setObjectName(QStringLiteral("pairNewDevice"));
    pair->setFont(Theme::get().font(11));
    devices->addWidget(deviceCount_);
    devices->addStretch();
    devices->addWidget(pair);
    layout->addLayout(devices);
    connect(pair, &QPushButton::clicked, this, [this] { context_.windows.open(SceneId::Pairing); });

    sessionsHeading_ = plainLabel(QStringLiteral("Sessions"), 11, QFont::DemiBold);
    // The space above the heading is its own margin, so it goes when the heading is hidden for
    // lack of sessions.
    sessionsHeading_->setContentsMargins(0, 10, 0, 0);
    setInk(*sessionsHeading_, Palette::secondary);
    layout->addWidget(sessionsHeading_);
    sessions_ = new QVBoxLayout;
    sessions_->setContentsMargins(0, 0, 0, 0);
    sessions_->setSpacing(0);
    layout->addLayout(sessions_);

    // The holder carries the 10 px gap above the frame. render() therefore hides the holder, not
    // just the frame, when there is no usage to show.
    auto* usageHolder = new QWidget;
    auto* usageLayout = new QVBoxLayout(usageHolder);
    usageLayout->setContentsMargins(0, 10, 0, 0);
    usageFrame_ = new CardFrame(10, Palette::surface, std::nullopt);
    auto* frameLayout = new QVBoxLayout(usageFrame_);
    frameLayout->setContentsMargins(10, 10, 10, 10);
    usage_ = new PlanUsageView;
    frameLayout->addWidget(usage_);
    usageLayout->addWidget(usageFrame_);
    layout->addWidget(usageHolder);

    hint_ = new PermissionHint(context_);
    layout->addWidget(hint_);
    return section;
}

QWidget* MenuBarView::buildFooter()
{
    auto* footer = new QWidget;
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* settings = flatButton(QStringLiteral("Settings\u2026"), QStringLiteral("openSettings"));
    auto* quit = flatButton(QStringLiteral("Quit Ambrel"), QStringLiteral("quitAmbrel"));
    layout->addWidget(settings);
    layout->addStretch();
    layout->addWidget(quit);
    connect(settings, &QPushButton::clicked, this, [this] { context_.windows.openSettings(std::nullopt); });
    connect(quit, &QPushButton::clicked, this, [this] {
        // The quit handler may be unset, and calling an empty one would fail; the button then does
        // nothing.
        if (context_.quit)
            context_.quit();
    });
    return footer;
}

// Brings the panel in line with a view model. Sessions are compared with the previous model, so
// `shown_` may be replaced only after that comparison.
void MenuBarView::render(const StatusPanelViewModel& model)
{
    // Many model changes yield the same panel. Leaving early spares them the relayout and the
    // window resize below.
    if (shown_ && *shown_ == model)
        return;
    title_->setText(QString::fromStdString(model.title));
    static_cast<Dot*>(dot_)->setFill({model.connectionDot, 1});
    connection_->setText(QString::fromStdString(model.connectionText));

    switch (model.section) {
    case StatusPanelViewModel::Section::Restoring: middle_->setCurrentWidget(spinner_); break;
    case StatusPanelViewModel::Section::SignedOut: middle_->setCurrentWidget(signIn_); break;
    case StatusPanelViewModel::Section::SignedIn: middle_->setCurrentWidget(signedIn_); break;
    }
    // Only the current page counts towards the panel's height.
    for (QWidget* page : {spinner_, signIn_, signedIn_})
        page->setSizePolicy(QSizePolicy::Preferred, page == middle_->currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored);

    // The signed-in page is filled whichever page is showing, so it is already up to date when it
    // comes to the front.
    renderRequests(model.requests);
    // The 8 px below the cards exist only while there are cards; an empty list takes no height at
    // all. renderRequests() does the same for pairings.
    previewApprovals_->setContentsMargins(0, 0, 0, model.previewApprovals.empty() ? 0 : 8);
    previewApprovalRows_->render(model.previewApprovals);
    deviceCount_->setText(QString::fromStdString(model.deviceCountText));
    // renderSessions() deletes and rebuilds all rows, so it runs only for the first model or when
    // the list differs.
    if (!shown_ || shown_->sessions != model.sessions)
        renderSessions(model.sessions);
    usageFrame_->parentWidget()->setVisible(model.usage.has_value());
    // The clock is read at this moment, so the usage is worked out relative to the time of the
    // render.
    if (model.usage)
        usage_->render(PlanUsageViewModel::make(*model.usage, context_.now()));
    hint_->setVisible(model.permissionHint.has_value());
    if (model.permissionHint)
        hint_->render(*model.permissionHint);
    shown_ = model;
    // The panel follows the new section's height, and cards that came or went, now rather than
    // on the next turn of the loop: the signed-in page's layout keeps its old size until it is
    // activated.
    signedIn_->layout()->activate();
    // The layouts are renewed from the inside out: after the page, the stack drops its cached
    // sizes and its holder reports the change, then the panel's layout applies it. Only then can
    // adjustSize() see the right height and grow or shrink the window.
    middle_->invalidate();
    middle_->parentWidget()->updateGeometry();
    layout()->activate();
    window()->adjustSize();
}

// Cards are matched by pairing id and not rebuilt, unlike the session rows, because they hold
// choices the user has made.
void MenuBarView::renderRequests(const std::vector<AmbrelClient::Pairing>& requests)
{
    requests_->setContentsMargins(0, 0, 0, requests.empty() ? 0 : 8);
    requestRows_->render(requests);
}

// Throws the old rows away and makes new ones in the order given. Nothing is lost by this, as a
// row has no input and no action. An empty list hides the heading too.
void MenuBarView::renderSessions(const std::vector<StatusPanelViewModel::SessionRow>& sessions)
{
    clear(*sessions_);
    for (const auto& session : sessions)
        sessions_->addWidget(sessionRow(session));
    sessionsHeading_->setVisible(!sessions.empty());
}

} // namespace Ambrel::UI
