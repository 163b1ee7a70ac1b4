/*
 * Lists remote screens as clickable rows and opens a viewer sheet for the one picked. The watched
 * host info and the result of a listing are each stored in a member and followed by render, which
 * makes a fresh view model from both. Row buttons are rebuilt only when the model's rows differ,
 * and each holds just an index into model_.rows, so buttons and rows must change together. The
 * first show and the refresh button both lead to loadScreens.
 */
#include "Ambrel/UI/Remote/RemoteDesktopView.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/DesignIcon.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Remote/RemoteDesktopSheet.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Workspace/WorkspaceText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

namespace Ambrel::UI {

namespace {

using ScreenList = AmbrelProtocol::ScreenListResult;
using Row = RemoteDesktopViewModel::Row;

// The desktop's standard purple, the mark of a window.
constexpr AdaptiveColor windowTint = adaptive({175, 82, 222}, {191, 90, 242});

// A flat button over the whole row: icon, text and chevron, its name the row's text.
QPushButton* screenRow(const Row& row)
{
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("remoteScreenRow"));
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setAccessibleName(shownName(row.text));
    button->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(14);
    auto* icon = new DesignIcon(row.symbol, row.symbol == "display" ? Palette::accent : windowTint);
    layout->addWidget(icon);
    auto* text = new QLabel(shownName(row.text));
    text->setTextFormat(Qt::PlainText);
    text->setFont(Theme::get().font(13));
    setInk(*text, Palette::ink);
    layout->addWidget(text, 1);
    auto* chevron = new QLabel;
    setSymbolPixmap(*chevron, "chevron.right", Palette::secondary, 12);
    layout->addWidget(chevron);
    for (QWidget* part : std::initializer_list<QWidget*>{icon, text, chevron}) {
        // Mouse events over the parts go to the button beneath, so the whole row presses as one.
        // The parts are decorative because the button's accessible name already holds the text.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        markDecorative(part);
    }
    // A push button's size hint comes from its own text and icon, both unset here, and not from
    // the layout inside it. Without this minimum the row could cut off its content; parts 20
    // pixels high need 10 + 20 + 10 = 40.
    button->setMinimumHeight(layout->sizeHint().height());
    return button;
}

} // namespace

RemoteDesktopView::RemoteDesktopView(UIContext& context, QWidget* parent)
    : QScrollArea(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("remoteDesktopView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(12);
    column->addWidget(buildHeader());
    caption_ = workspaceText(QString::fromUtf8(RemoteDesktopViewModel::sharedDesktopCaption), 11, QFont::Normal,
        Palette::secondary);
    caption_->setObjectName(QStringLiteral("remoteDesktopCaption"));
    caption_->setContentsMargins(8, 0, 8, 0);
    column->addWidget(caption_);
    error_ = workspaceText({}, 12, QFont::Normal, Palette::danger, Selectable::Yes);
    error_->setObjectName(QStringLiteral("remoteDesktopError"));
    error_->setContentsMargins(8, 4, 8, 4);
    column->addWidget(error_);
    auto* card = new CardFrame(18, Palette::background, Palette::border);
    card->setObjectName(QStringLiteral("remoteScreenList"));
    card->setAccessibleName(QStringLiteral("Displays and windows"));
    list_ = new QVBoxLayout(card);
    list_->setContentsMargins(6, 6, 6, 6);
    list_->setSpacing(0);
    // rebuildRows is what shows or hides the card, and it runs only when the rows change. Until
    // the first rows arrive the card has to be hidden here.
    card->hide();
    column->addWidget(card);
    column->addStretch(1);
    setWidget(page);
    // Puts the caption and the error line in their first state without counting on a report from
    // the mirror, and so has to follow their creation.
    render();
    context.mirror.watch({ModelField::RemoteHost}, this, [this](const ModelState& state) {
        // Kept as a copy because render also runs after a listing, when no model state is at hand.
        remoteHost_ = state.remoteHost;
        render();
    });
}

QWidget* RemoteDesktopView::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 16);
    row->addWidget(new DesignHeader(QString::fromUtf8(RemoteDesktopViewModel::title),
                       QString::fromUtf8(RemoteDesktopViewModel::subtitle), "display"),
        1);
    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("remoteDesktopRefresh"));
    refresh->setText(QString::fromUtf8(RemoteDesktopViewModel::refreshTitle));
    refresh->setAccessibleName(refresh->text());
    refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A tool button takes focus only by Tab by default; this adds focus by click.
    refresh->setFocusPolicy(Qt::StrongFocus);
    setSymbolIcon(*refresh, "arrow.clockwise", Palette::ink, 12);
    connect(refresh, &QToolButton::clicked, this, &RemoteDesktopView::loadScreens);
    row->addWidget(refresh, 0, Qt::AlignTop);
    refresh_ = refresh;
    return header;
}

void RemoteDesktopView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // The flag is set before the request goes out, so only the first show loads. If that listing
    // fails, showing the view again does not repeat it; the refresh button does.
    if (std::exchange(loaded_, true))
        return;
    loadScreens();
}

void RemoteDesktopView::loadScreens()
{
    // The request lambda captures nothing and so touches no member of the view. Only the result
    // lambda does, and it renders after a failure as well as a success.
    context_.actions.run<ScreenList>("list remote screens", this,
        [](App::AppModel& model) {
            return model.routing().proxyRequest<ScreenList>(
                AmbrelProtocol::RPCMethod::ScreenList, RemoteDesktopState::listParams());
        },
        [this](ActionResult<ScreenList> result) {
            state_.finishLoad(std::move(result.value), std::move(result.error));
            render();
        });
}

void RemoteDesktopView::render()
{
    auto next = RemoteDesktopViewModel::make(remoteHost_, state_);
    caption_->setVisible(next.showsSharedDesktopCaption);
    error_->setVisible(next.error.has_value());
    error_->setText(shownLines(next.error.value_or("")));
    // The comparison must come before the move replaces model_, and the move before rebuildRows,
    // which reads model_.rows. Leaving equal rows alone keeps their buttons, and with them the
    // keyboard focus, through a refresh that changes nothing.
    const bool rowsChanged = next.rows != model_.rows;
    model_ = std::move(next);
    if (rowsChanged)
        rebuildRows();
}

void RemoteDesktopView::rebuildRows()
{
    // The exchange empties rowButtons_ before the first delete, so it never holds a dead button.
    // Deleting a button also removes it from the layout and ends its connection.
    for (auto* button : std::exchange(rowButtons_, {}))
        delete button;
    list_->parentWidget()->setVisible(!model_.rows.empty());
    for (std::size_t index = 0; index < model_.rows.size(); ++index) {
        auto* button = screenRow(model_.rows[index]);
        // The index stays right because a change of rows replaces the buttons too: three rows give
        // buttons holding 0, 1 and 2.
        connect(button, &QPushButton::clicked, this, [this, index] { openRow(index); });
        list_->addWidget(button);
        rowButtons_.push_back(button);
    }
}

RemoteDesktopSheet* RemoteDesktopView::openRow(std::size_t index)
{
    // An index past the end gives null, which callers must expect: with three rows, index 3 opens
    // nothing.
    if (index >= model_.rows.size())
        return nullptr;
    auto* sheet = new RemoteDesktopSheet(context_.actions, model_.choose(model_.rows[index]), this);
    // The sheet deletes itself on closing, so the returned pointer must not be used after that. As
    // a child of this view it also goes when the view does.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

} // namespace Ambrel::UI
