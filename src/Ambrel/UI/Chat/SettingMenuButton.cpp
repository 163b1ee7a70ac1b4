/*
 * Draws two flat setting controls from models handed in by their owner: a button with a menu of
 * choices, and a fast-mode toggle. Each keeps the model it last rendered and reads it again when
 * it redraws its icon for a new theme appearance. A click or pick only reports a value through the
 * callback. The shown state changes when the owner renders a new model, so the menu puts its check
 * marks back after a pick.
 */
#include "Ambrel/UI/Chat/SettingMenuButton.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/PopupOpenerAccessible.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Kit/OutsideText.hpp"

#include <QActionGroup>
#include <QMenu>

namespace Ambrel::UI {

namespace {

constexpr int settingSymbolSize = 11;
constexpr int fastSymbolSize = 12;
constexpr qreal settingPoints = 13;

// The fixed size policy holds each button at its size hint, so a row of them does not stretch or
// squeeze them.
void styleFlat(QToolButton& button)
{
    button.setAutoRaise(true);
    button.setFocusPolicy(Qt::StrongFocus);
    button.setCursor(Qt::PointingHandCursor);
    button.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button.setFont(Theme::get().font(settingPoints));
    button.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace

SettingMenuButton::SettingMenuButton(Select onSelect, QWidget* parent)
    : QToolButton(parent)
    , onSelect_(std::move(onSelect))
    , menu_(new QMenu(this))
{
    setObjectName(QStringLiteral("settingMenu"));
    styleFlat(*this);
    setIconSize(QSize(settingSymbolSize, settingSymbolSize));
    setInk(*this, Palette::ink);
    // The menu opens without a nested event loop.
    connect(this, &QToolButton::clicked, this, [this] { menu_->popup(mapToGlobal(rect().bottomLeft())); });
    markPopupOpener(*this);
    // The icon is a pixmap drawn in one colour, so a change of appearance needs a new one.
    connect(&Theme::get(), &Theme::appearanceChanged, this, &SettingMenuButton::renderIcon);
}

void SettingMenuButton::render(const SettingMenuButtonModel& model)
{
    // Skipping an equal model avoids rebuilding the menu, perhaps while it is open. The flag lets
    // the first render through even if its model equals a default one.
    if (rendered_ && model == shown_)
        return;
    rendered_ = true;
    shown_ = model;
    setObjectName(QStringLiteral("settingMenu:") + QString::fromStdString(model.settingId));
    // Model and mode names come from the agent.
    const QString label = shownName(model.label);
    setText(plainActionText(visibleName(model.label)));
    setPlainToolTip(*this, shownLine(model.title));
    setAccessibleName(label);
    setAccessibleDescription(shownLine(model.title));
    renderIcon();
    fillMenu();
}

void SettingMenuButton::renderIcon()
{
    // The same button may have had an icon under an earlier model, so it is cleared and the style
    // changed to leave no gap for it.
    if (!shown_.icon) {
        setIcon(QIcon());
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        return;
    }
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIcon(QIcon(Theme::get().symbol(*shown_.icon, Theme::get().color(Palette::ink), settingSymbolSize)));
}

void SettingMenuButton::fillMenu()
{
    // A pick may render a new model while its action still runs: the old actions go later.
    for (QAction* old : menu_->actions()) {
        // The section heading added below is an action too, so this also clears the heading of the
        // previous fill.
        menu_->removeAction(old);
        old->deleteLater();
    }
    // The group is a child of the menu, so without this each fill would leave one more group
    // behind.
    if (group_)
        group_->deleteLater();
    menu_->addSection(plainActionText(shown_.title));
    group_ = new QActionGroup(menu_);
    auto* group = group_.data();
    group->setExclusive(true);
    // Rows join the group in model order and the heading stays out of it, so action 0 of the group
    // is row 0. restoreChecks pairs them by that index.
    for (const auto& row : shown_.rows) {
        QAction* action = menu_->addAction(plainActionText(row.text));
        action->setCheckable(true);
        action->setChecked(row.checked);
        group->addAction(action);
        // The check shows the setting's value until the owner renders a change.
        connect(action, &QAction::triggered, this, [this, id = row.id] {
            // Qt has already checked the picked row by now. The checks go back before the callback
            // runs, since the callback may render a new model whose checks must stand.
            restoreChecks();
            if (onSelect_)
                onSelect_(id);
        });
    }
}

// Sets each action to its row's checked value. With A current and B picked, Qt leaves B checked;
// the loop checks A again and unchecks B.
void SettingMenuButton::restoreChecks()
{
    if (!group_)
        return;
    const auto actions = group_->actions();
    // Stops at the shorter of the two lists, so neither is read past its end.
    for (qsizetype index = 0; index < actions.size() && index < qsizetype(shown_.rows.size()); ++index)
        actions[index]->setChecked(shown_.rows[std::size_t(index)].checked);
}

FastModeButton::FastModeButton(std::function<void(const std::string&)> onToggle, QWidget* parent)
    : QToolButton(parent)
    , onToggle_(std::move(onToggle))
{
    setObjectName(QStringLiteral("fastMode"));
    styleFlat(*this);
    setIconSize(QSize(fastSymbolSize, fastSymbolSize));
    // The toggle does not flip itself: it sends the value the model names as next and waits for a
    // render.
    connect(this, &QToolButton::clicked, this, [this] {
        if (onToggle_)
            onToggle_(shown_.nextValue);
    });
    connect(&Theme::get(), &Theme::appearanceChanged, this, &FastModeButton::renderIcon);
}

void FastModeButton::render(const FastToggleModel& model)
{
    // Stored first because renderIcon takes the symbol and its colour from here.
    shown_ = model;
    setText(QString::fromStdString(model.text.value_or("")));
    setToolButtonStyle(model.text ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    setToolTip(QString::fromStdString(model.tooltip));
    setAccessibleName(model.on ? QStringLiteral("Fast mode on") : QStringLiteral("Fast mode off"));
    setAccessibleDescription(QString::fromStdString(model.tooltip));
    setInk(*this, model.ink);
    renderIcon();
}

void FastModeButton::renderIcon()
{
    // Without a symbol there is nothing to draw, and an icon set earlier stays.
    if (shown_.symbol.empty())
        return;
    setIcon(QIcon(Theme::get().symbol(shown_.symbol, Theme::get().color(shown_.ink), fastSymbolSize)));
}

} // namespace Ambrel::UI
