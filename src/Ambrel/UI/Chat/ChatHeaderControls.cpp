/*
 * Builds a row of three tool buttons and a status badge, and folds the buttons to bare symbols
 * when the header gets too narrow. render() skips a state it already shows; otherwise it sets
 * visibility, tooltip and status, and then lets fit() measure again. fitWithin() names the header,
 * whose resize events reach fit() through eventFilter(). fit() compares the width from fullSize()
 * with what the header leaves over, and does nothing until a header is named.
 */
#include "Ambrel/UI/Chat/ChatHeaderControls.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/StatusBadge.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QToolButton>

namespace Ambrel::UI {

namespace {

constexpr int headerSymbolSize = 14;

QToolButton* headerButton(const char* objectName, const char* title, std::string symbol, std::function<void()> action)
{
    auto* button = new QToolButton;
    button->setObjectName(QString::fromUtf8(objectName));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A squeezed tool button cuts its words to "D…t": it keeps its whole width instead.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFont(Theme::get().font(12));
    button->setText(plainActionText(title));
    button->setAccessibleName(QString::fromUtf8(title));
    button->setToolTip(QString::fromUtf8(title));
    setSymbolIcon(*button, std::move(symbol), Palette::ink, headerSymbolSize);
    setInk(*button, Palette::ink);
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

} // namespace

ChatHeaderControls::ChatHeaderControls(Actions actions, QWidget* parent)
    : QWidget(parent)
    , actions_(std::move(actions))
{
    setObjectName(QStringLiteral("chatHeaderControls"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The three callbacks are called without a check, so the owner has to set them all: an empty
    // std::function throws when called.
    download_ = headerButton("downloadProject", ChatProjectControls::downloadTitle, "arrow.down.to.line",
        [this] { actions_.download(); });
    download_->setToolTip(QString::fromUtf8(ChatProjectControls::downloadTip));
    folder_ = headerButton("showProjectFolder", ChatProjectControls::showFolderTitle, "folder",
        [this] { actions_.reveal(); });
    badge_ = new StatusBadge(AmbrelProtocol::SessionStatus::Idle);
    badge_->setObjectName(QStringLiteral("sessionStatusBadge"));
    changes_ = headerButton("changes", ChatProjectControls::changesTitle, "plusminus", [this] { actions_.changes(); });
    changes_->setToolTip(QString::fromUtf8(ChatProjectControls::changesTip));
    row->addWidget(download_);
    row->addWidget(folder_);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addWidget(changes_);
}

void ChatHeaderControls::render(const ChatProjectControls& controls)
{
    // shown_ starts empty, and an empty optional equals no value, so the first call goes through.
    if (shown_ == controls)
        return;
    download_->setVisible(controls.downloadProject);
    folder_->setVisible(controls.projectFolder.has_value());
    // The path itself, not a text to translate.
    setPlainToolTip(*folder_, controls.projectFolder ? shownLine(controls.projectFolder->string()) : QString());
    badge_->setStatus(controls.status);
    shown_ = controls;
    // Comes after the changes above, because the shown buttons and the badge's status decide the
    // width needed.
    fit();
}

void ChatHeaderControls::fitWithin(QWidget& row, int reserved)
{
    if (row_)
        row_->removeEventFilter(this);
    row_ = &row;
    reserved_ = reserved;
    row.installEventFilter(this);
    fit();
}

bool ChatHeaderControls::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == row_ && event->type() == QEvent::Resize)
        fit();
    return QWidget::eventFilter(watched, event);
}

// The group's width with every button's words shown.
QSize ChatHeaderControls::fullSize() const
{
    const auto style = compact_ ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon;
    int width = 0;
    int shown = 0;
    for (QToolButton* button : {download_, folder_, changes_}) {
        // isHidden() tells only of a button hidden by itself; isVisible() would be false for all
        // of them until the window shows.
        if (button->isHidden())
            continue;
        // The size hint depends on the style, so the words are switched on for the measurement and
        // the current style is put back. Measured as symbols, a compact group would seem to fit
        // and flip back to words.
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        width += button->sizeHint().width();
        button->setToolButtonStyle(style);
        ++shown;
    }
    // The shown buttons and the badge have as many gaps as there are shown buttons: with all
    // three, 3 × 6 = 18 pixels.
    width += badge_->sizeHint().width() + layout()->spacing() * shown;
    return {width, sizeHint().height()};
}

void ChatHeaderControls::fit()
{
    if (!row_)
        return;
    // With a header of 600 and 208 reserved, 392 pixels remain: a group of 392 keeps its words,
    // one of 393 goes compact.
    const bool compact = fullSize().width() > row_->width() - reserved_;
    if (compact == compact_)
        return;
    compact_ = compact;
    for (QToolButton* button : {download_, folder_, changes_})
        button->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    // The group's horizontal policy is Fixed, so the header's layout has to ask for the new size
    // hint to hand over the freed width.
    updateGeometry();
}

} // namespace Ambrel::UI
