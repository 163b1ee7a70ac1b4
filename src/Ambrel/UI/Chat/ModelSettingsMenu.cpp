/*
 * Shows the chosen model and effort on a button and opens a main panel below it, from which an
 * effort panel and a panel of further models open beside their rows. `render` stores the view
 * model in `shown_`, and the fill methods read from there, so a panel can be refilled while it is
 * open. Each toggle method closes its panel if it is open, and otherwise builds, fills and opens a
 * new one, then places the keyboard focus. A picked row calls the model or effort callback first
 * and closes panels afterwards.
 */
#include "Ambrel/UI/Chat/ModelSettingsMenu.hpp"

#include "Ambrel/UI/Chat/PopoverFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/PopupOpenerAccessible.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr int menuPanelPadding = 7;
constexpr int menuPanelSpacing = 2;
constexpr qreal menuPanelPoints = 13.5;
constexpr int menuButtonSpacing = 7;
constexpr qreal menuButtonPoints = 13;
constexpr qreal choiceRowRadius = 7;
constexpr int menuChevronSize = 10;
// Also the fixed size of the check's label, which is what reserves its place in rows that are not
// selected.
constexpr int choiceCheckSize = 13;

// Keyboard focus gets the same fill as the mouse pointer, so a user walking the rows with Tab sees
// where they are. The widgets that call this set `WA_Hover`, which repaints them when the pointer
// enters or leaves.
void fillMenuHover(QWidget& widget, QPainter& painter)
{
    if (!widget.underMouse() && !widget.hasFocus())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget.rect()), choiceRowRadius, choiceRowRadius);
    painter.fillPath(shape, Theme::get().color(Palette::selection));
}

// Lets mouse events pass through to the button under the label, and returns the label so that it
// can wrap its creation.
QLabel* passiveMenuLabel(QLabel* label)
{
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// One selectable model or effort: the name, the detail under it, and a check mark that keeps
// its place when hidden, so the texts never move.
class ModelChoiceRow : public QAbstractButton {
public:
    ModelChoiceRow(const ModelChoiceRowModel& row, std::function<void()> action)
    {
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // The id in the object name is more than a label: `replaceChoiceRows` uses it to find the
        // same choice again after a refill.
        setObjectName(QStringLiteral("modelChoice:") + QString::fromStdString(row.id));
        setAccessibleName(shownLine(row.accessibleName()));
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(12, 9, 12, 9);
        line->setSpacing(14);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* name = passiveMenuLabel(plainLabel(shownName(row.name), 14));
        setInk(*name, Palette::ink);
        texts->addWidget(name);
        // An empty detail counts as none, so it leaves no blank line under the name.
        if (row.detail && !row.detail->empty()) {
            auto* detail = passiveMenuLabel(new WrapLabel(shownLines(*row.detail)));
            detail->setFont(Theme::get().font(12));
            setInk(*detail, Palette::secondary);
            texts->addWidget(detail);
        }
        line->addLayout(texts, 1);
        auto* check = passiveMenuLabel(new QLabel);
        check->setFixedSize(choiceCheckSize, choiceCheckSize);
        if (row.selected)
            setSymbolPixmap(*check, "checkmark", Palette::accent, choiceCheckSize);
        markDecorative(check);
        line->addWidget(check);
        connect(this, &QAbstractButton::clicked, this, std::move(action));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        fillMenuHover(*this, painter);
    }
};

// A row that leads to a further panel: its title, flexible space, an optional value and a
// chevron.
class MenuDisclosureRow : public QAbstractButton {
public:
    // `value` may be null, as it is for the row of further models. The labels passed in become
    // children of this row through its layout.
    MenuDisclosureRow(QLabel* title, QLabel* value, const AdaptiveColor& chevronInk)
    {
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(12, 10, 12, 10);
        line->addWidget(passiveMenuLabel(title));
        line->addStretch();
        if (value)
            line->addWidget(passiveMenuLabel(value));
        auto* chevron = passiveMenuLabel(new QLabel);
        setSymbolPixmap(*chevron, "chevron.right", chevronInk, menuChevronSize);
        markDecorative(chevron);
        line->addWidget(chevron);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        fillMenuHover(*this, painter);
    }
};

// A hairline between the model list and the rows below it, inset 8 px across and 5 px down.
class MenuDivider : public QWidget {
public:
    // 5 px above the line, 1 px for it and 5 px below make 11. At a width of 200 the line starts
    // at 8 and is 184 wide.
    MenuDivider() { setFixedHeight(11); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(8, 5, width() - 16, 1), Theme::get().color(Palette::border));
    }
};

// Replaces the rows of a column; the old ones go once the running click has returned. A row
// that had the keyboard hands it to its successor of the same choice (or to the first row), so
// an update arriving while the user walks the panel does not leave the keys with nothing.
void replaceChoiceRows(QWidget& column, const std::vector<ModelChoiceRowModel>& rows,
    const std::function<void(const std::string&)>& choose)
{
    // Asks the column's own window for its focus widget, so focus in another window is not
    // mistaken for one of these rows.
    QWidget* focused = column.window()->focusWidget();
    const bool hadFocus = focused && column.isAncestorOf(focused);
    // Read before the old rows are hidden, because hiding a focused widget takes the focus away
    // from it.
    const QString focusedName = hadFocus ? focused->objectName() : QString();
    // The cast relies on the column coming from `choiceColumn`, which installs a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(column.layout());
    // Empties the layout from the front until it yields null. The trailing stretch is an item
    // without a widget and is simply deleted.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // Deletion is deferred, so without this the old rows would stay on screen beside the
            // new ones until the event loop runs.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    QWidget* successor = nullptr;
    for (const auto& row : rows) {
        // The row keeps its own copies of the callback and the id, so it does not depend on
        // `rows`, which a later `render` may replace.
        auto* added = new ModelChoiceRow(row, [choose, id = row.id] { choose(id); });
        layout->addWidget(added);
        // Shown now, not when the layout gets to it, so the keyboard can land on it at once.
        if (column.isVisible())
            added->show();
        // The first row is taken as a fallback and a later one with the same name overrides it.
        // With rows a, b, c and the focus on b, the successor is a, then b, and c changes nothing;
        // if b is gone, it stays a.
        if (hadFocus && (!successor || added->objectName() == focusedName))
            successor = added;
    }
    layout->addStretch();
    if (successor)
        successor->setFocus(Qt::OtherFocusReason);
}

// The keyboard starts on a panel's first choice, or on the panel when it has none.
void focusFirstChoice(QWidget& column, QWidget& panel)
{
    // Rows waiting for their deferred deletion are still children of the column, which is why
    // hidden ones are skipped below.
    const auto rows = column.findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
    for (QAbstractButton* row : rows)
        if (!row->isHidden()) {
            row->setFocus(Qt::PopupFocusReason);
            return;
        }
    panel.setFocus(Qt::PopupFocusReason);
}

// Creates an empty column for `replaceChoiceRows`. The padding is 0 in the main panel, whose own
// layout already has margins.
QWidget* choiceColumn(int padding)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(menuPanelSpacing);
    return column;
}

QScrollArea* choiceScroller(QWidget* column)
{
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    // Tab goes from row to row, not through the area that holds them.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(column);
    scroller->viewport()->setAutoFillBackground(false);
    // Has to follow `setWidget`, which turns the background fill of the widget on.
    column->setAutoFillBackground(false);
    return scroller;
}

} // namespace

ModelSettingsMenu::ModelSettingsMenu(QWidget* parent)
    : QAbstractButton(parent)
    , modelText_(passiveMenuLabel(plainLabel({}, menuButtonPoints)))
    , effortText_(passiveMenuLabel(plainLabel({}, menuButtonPoints)))
{
    setObjectName(QStringLiteral("modelSettingsMenu"));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Model and effort"));
    setAccessibleName(QStringLiteral("Model and effort"));
    setAccessibleDescription(QStringLiteral("Model and effort"));
    markPopupOpener(*this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    modelText_->setObjectName(QStringLiteral("modelText"));
    effortText_->setObjectName(QStringLiteral("effortText"));
    setInk(*modelText_, Palette::ink);
    setInk(*effortText_, Palette::modelMenuSecondaryInk);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(6, 3, 6, 3);
    line->setSpacing(menuButtonSpacing);
    line->addWidget(modelText_);
    line->addWidget(effortText_);
    connect(this, &QAbstractButton::clicked, this, &ModelSettingsMenu::toggleMain);
}

void ModelSettingsMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    fillMenuHover(*this, painter);
}

void ModelSettingsMenu::render(const ModelSettingsMenuViewModel& model)
{
    // `rendered_` makes the first call go through even if the model equals the default one in
    // `shown_`; otherwise the button would stay without texts.
    if (rendered_ && model == shown_)
        return;
    rendered_ = true;
    // Stored before the panels are refilled, since the fill methods read `shown_` and not the
    // argument.
    shown_ = model;
    modelText_->setText(shownName(model.modelText));
    effortText_->setVisible(model.effortText.has_value());
    effortText_->setText(QString::fromStdString(model.effortText.value_or("")));
    // A screen reader says what is chosen, as the button shows it.
    QString name = QStringLiteral("Model ") + shownLine(model.modelText);
    // A model "A" with effort "High" reads "Model A, effort High"; without an effort the name ends
    // after the model.
    if (model.effortText)
        name += QStringLiteral(", effort ") + QString::fromStdString(*model.effortText);
    setAccessibleName(name);
    if (openPanel(main_))
        fillMain();
    // An update may take away what an open panel was about. Without an effort title the effort
    // panel closes instead of being refilled, and the panel of further models does the same when
    // its list becomes empty.
    if (openPanel(effort_)) {
        if (model.effortTitle)
            fillEffort();
        else
            effort_->close();
    }
    if (openPanel(more_)) {
        if (!model.moreRows.empty())
            fillMore();
        else
            more_->close();
    }
}

void ModelSettingsMenu::toggleMain()
{
    if (openPanel(main_)) {
        main_->close();
        return;
    }
    main_ = new PopoverFrame(this, mainWidth);
    main_->setObjectName(QStringLiteral("modelMenuPanel"));
    main_->setAccessibleName(QStringLiteral("Model and effort"));
    // `buildMain` creates the widgets that `fillMain` writes to, and the fill sizes the panel
    // before it opens. The focus comes last, when there are rows to receive it.
    buildMain();
    fillMain();
    main_->open(PopoverFrame::Placement::Below);
    focusFirstChoice(*list_->widget(), *main_);
}

void ModelSettingsMenu::buildMain()
{
    auto* layout = new QVBoxLayout(main_);
    layout->setContentsMargins(menuPanelPadding, menuPanelPadding, menuPanelPadding, menuPanelPadding);
    layout->setSpacing(menuPanelSpacing);
    list_ = choiceScroller(choiceColumn(0));
    layout->addWidget(list_);

    divider_ = new MenuDivider;
    markDecorative(divider_);
    layout->addWidget(divider_);

    effortRowTitle_ = plainLabel({}, menuPanelPoints);
    setInk(*effortRowTitle_, Palette::ink);
    effortRowValue_ = plainLabel({}, menuPanelPoints);
    setInk(*effortRowValue_, Palette::modelMenuSecondaryInk);
    effortRow_ = new MenuDisclosureRow(effortRowTitle_, effortRowValue_, Palette::modelMenuSecondaryInk);
    markPopupOpener(*effortRow_);
    effortRow_->setObjectName(QStringLiteral("effortRow"));
    connect(effortRow_, &QAbstractButton::clicked, this, &ModelSettingsMenu::toggleEffort);
    layout->addWidget(effortRow_);

    auto* moreTitle = plainLabel(QStringLiteral("More models"), menuPanelPoints);
    setInk(*moreTitle, Palette::ink);
    moreRow_ = new MenuDisclosureRow(moreTitle, nullptr, Palette::ink);
    markPopupOpener(*moreRow_);
    moreRow_->setObjectName(QStringLiteral("moreModelsRow"));
    moreRow_->setAccessibleName(QStringLiteral("More models"));
    connect(moreRow_, &QAbstractButton::clicked, this, &ModelSettingsMenu::toggleMore);
    layout->addWidget(moreRow_);

    // The side panels are anchored to rows of the main panel, so they close with it. Clearing the
    // pointers lets `toggleEffort` and `toggleMore` see that their anchor row is gone.
    connect(main_, &PopoverFrame::closed, this, [this] {
        if (openPanel(effort_))
            effort_->close();
        if (openPanel(more_))
            more_->close();
        list_ = nullptr;
        divider_ = nullptr;
        effortRow_ = nullptr;
        moreRow_ = nullptr;
    });
}

void ModelSettingsMenu::fillMain()
{
    replaceChoiceRows(*list_->widget(), shown_.primaryRows, [this](const std::string& id) { chooseModel(id); });
    list_->setFixedHeight(shown_.listHeight);
    // A list of height 0 gets no scroll bar; otherwise one appears when the rows do not fit the
    // height given by the view model.
    list_->setVerticalScrollBarPolicy(shown_.listHeight > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    divider_->setVisible(shown_.divider);
    effortRow_->setVisible(shown_.effortTitle.has_value());
    const QString title = QString::fromStdString(shown_.effortTitle.value_or(""));
    effortRowTitle_->setText(title);
    effortRowValue_->setText(QString::fromStdString(shown_.effortText.value_or("")));
    effortRow_->setAccessibleName(title);
    moreRow_->setVisible(!shown_.moreRows.empty());
    // Comes after the rows were shown or hidden, so the panel takes the size of what is left.
    main_->adjustSize();
}

void ModelSettingsMenu::toggleEffort()
{
    if (openPanel(effort_)) {
        effort_->close();
        return;
    }
    // Without the anchor row there is nothing to open beside, and the title is dereferenced a few
    // lines down.
    if (!effortRow_ || !shown_.effortTitle)
        return;
    effort_ = new PopoverFrame(effortRow_, effortWidth);
    effort_->setObjectName(QStringLiteral("effortPanel"));
    effort_->setAccessibleName(QString::fromStdString(*shown_.effortTitle));
    auto* layout = new QVBoxLayout(effort_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Must stay the first item of the layout: `fillEffort` and the focus call below find the
    // column by index 0.
    layout->addWidget(choiceColumn(menuPanelPadding));
    fillEffort();
    effort_->open(PopoverFrame::Placement::Beside);
    focusFirstChoice(*effort_->layout()->itemAt(0)->widget(), *effort_);
}

void ModelSettingsMenu::fillEffort()
{
    auto* column = effort_->layout()->itemAt(0)->widget();
    replaceChoiceRows(*column, shown_.effortRows, [this](const std::string& id) { chooseEffort(id); });
    effort_->adjustSize();
}

void ModelSettingsMenu::toggleMore()
{
    if (openPanel(more_)) {
        more_->close();
        return;
    }
    if (!moreRow_ || shown_.moreRows.empty())
        return;
    more_ = new PopoverFrame(moreRow_, moreWidth);
    more_->setObjectName(QStringLiteral("moreModelsPanel"));
    more_->setAccessibleName(QStringLiteral("More models"));
    auto* layout = new QVBoxLayout(more_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Here the first item is the scroll area, so the column lies one level deeper than in the
    // effort panel.
    layout->addWidget(choiceScroller(choiceColumn(menuPanelPadding)));
    fillMore();
    more_->open(PopoverFrame::Placement::Beside);
    focusFirstChoice(*static_cast<QScrollArea*>(more_->layout()->itemAt(0)->widget())->widget(), *more_);
}

void ModelSettingsMenu::fillMore()
{
    // The cast holds because `toggleMore` puts a scroll area at index 0. The column is its inner
    // widget.
    auto* scroller = static_cast<QScrollArea*>(more_->layout()->itemAt(0)->widget());
    replaceChoiceRows(*scroller->widget(), shown_.moreRows, [this](const std::string& id) { chooseModel(id); });
    // The area does not grow with its rows; longer lists scroll within the height from the view
    // model, and the panel is then fitted around it.
    scroller->setFixedHeight(shown_.moreHeight);
    more_->adjustSize();
}

void ModelSettingsMenu::chooseModel(const std::string& id)
{
    // The callback may destroy this menu. The QPointer then turns null, and the method returns
    // without touching a member.
    QPointer<ModelSettingsMenu> self(this);
    if (onModel_)
        onModel_(id);
    if (!self)
        return;
    // Checked after the callback, since that may have led to a `render` that already closed the
    // panel. The side panel goes before the main one it is anchored to.
    if (openPanel(more_))
        more_->close();
    if (openPanel(main_))
        main_->close();
}

void ModelSettingsMenu::chooseEffort(const std::string& id)
{
    QPointer<ModelSettingsMenu> self(this);
    if (onEffort_)
        onEffort_(id);
    // Closes the effort panel alone, so the main panel stays open after an effort is picked,
    // whereas picking a model closes both.
    if (self && effort_)
        effort_->close();
}

} // namespace Ambrel::UI
