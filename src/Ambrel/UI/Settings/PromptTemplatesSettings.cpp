/*
 * Lets the user pick a quick-start tag and edit its instructions below. A click on a tag button,
 * or a press from assistive technology, leads to select, which moves the selected mark and has
 * showEditor replace the editor. The buttons paint their own outline and focus ring and report
 * their selection through a custom accessible interface; a custom layout puts them in one row or
 * two columns. The chooser has to be built before the first showEditor, which starts its tab order
 * at the last tag button.
 */
#include "Ambrel/UI/Settings/PromptTemplatesSettings.hpp"

#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/QuickStartTag.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Settings/PromptTemplateEditor.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace Ambrel::UI {

namespace {

constexpr int pageSpacing = 18;
constexpr int chooserSpacing = 8;
constexpr int choiceMargin = 4;
constexpr qreal choiceRadius = 7;
constexpr qreal selectedOutlineWidth = 1.5;

// A tag in the chooser: the compact tag with a strong outline of its tint while selected.
// Assistive technology reads it as a push button named like the tag, "selected" while it is.
class TagChoiceButton : public QAbstractButton {
public:
    explicit TagChoiceButton(QuickStartPrompt prompt, QWidget* parent = nullptr);

    QuickStartPrompt prompt() const { return prompt_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuickStartPrompt prompt_;
    bool selected_ = false;
};

class TagChoiceAccessible : public QAccessibleWidget {
public:
    explicit TagChoiceAccessible(TagChoiceButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QAccessible::State state() const override
    {
        // Starts from the base state, so that focus and disabled are still reported; only the two
        // selection bits are added.
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = choice().isSelected();
        return state;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& name) override
    {
        // A press goes through click(), so it emits clicked and takes the same route as the mouse.
        // Other actions, such as setting the focus, stay with the base class.
        if (name == pressAction())
            choice().click();
        else
            QAccessibleWidget::doAction(name);
    }

    // The tag inside is only the button's face.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

private:
    // The cast holds because tagChoiceInterface creates this interface only after a dynamic_cast
    // has found a TagChoiceButton.
    TagChoiceButton& choice() const { return *static_cast<TagChoiceButton*>(widget()); }
};

// Without a class of its own in Qt's meta-object system, the button is asked for as a plain
// QAbstractButton; this factory is installed after Qt's, so it is asked first.
QAccessibleInterface* tagChoiceInterface(const QString& className, QObject* object)
{
    if (className != QLatin1String("QAbstractButton"))
        return nullptr;
    auto* button = dynamic_cast<TagChoiceButton*>(object);
    // Null passes the object on to the factories installed earlier, so other plain buttons keep
    // their usual interface.
    return button ? new TagChoiceAccessible(button) : nullptr;
}

TagChoiceButton::TagChoiceButton(QuickStartPrompt prompt, QWidget* parent)
    : QAbstractButton(parent)
    , prompt_(prompt)
{
    // A static local runs its initializer once, so the first button installs the factory and later
    // ones don't add it again.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(tagChoiceInterface);
        return true;
    }();
    (void)accessibleInstalled;

    auto* face = new QHBoxLayout(this);
    face->setContentsMargins(choiceMargin, choiceMargin, choiceMargin, choiceMargin);
    auto* tag = new QuickStartTag(prompt, true);
    // The tag covers most of the button. Letting mouse events through it means that a click on the
    // face reaches the button.
    tag->setAttribute(Qt::WA_TransparentForMouseEvents);
    markDecorative(tag);
    face->addWidget(tag);
    setAccessibleName(tag->accessibleName());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab; a click only selects, so a mouse user sees no focus ring beside the outline.
    setFocusPolicy(Qt::TabFocus);
}

void TagChoiceButton::setSelected(bool selected)
{
    // Without a change there is no repaint and no event, so setting the same selection twice
    // announces nothing.
    if (selected == selected_)
        return;
    selected_ = selected;
    update();
    // These bits name what changed, not its new value: selected is set here for a deselection too,
    // and the listener reads the value from state().
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TagChoiceButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::get();
    if (selected_) {
        // The pen is centred on its path: 4 - 1.5 / 2 = 3.25 puts the stroke between 2.5 and 4
        // pixels from the edge, so it meets the tag without covering it.
        const qreal inset = choiceMargin - selectedOutlineWidth / 2;
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), choiceRadius - 1.5,
                               choiceRadius - 1.5);
        painter.strokePath(outline, QPen(theme.color(tint(prompt_)), selectedOutlineWidth));
    }
    if (hasFocus()) {
        // Dotted and grey, so that the keyboard's place never reads as a second selection.
        QPainterPath ring;
        // Half a pixel in, a pen one pixel wide stays inside the widget instead of being cut off
        // at its edge.
        ring.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), choiceRadius, choiceRadius);
        painter.strokePath(ring, QPen(theme.color(Palette::secondary), 1, Qt::DotLine));
    }
}

// The tag buttons in one row when it fits the width; otherwise in two equal columns, filled
// row by row, each button at the leading edge of its cell.
class TagChooserLayout : public QLayout {
public:
    explicit TagChooserLayout(QWidget* parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(chooserSpacing);
    }

    ~TagChooserLayout() override
    {
        // A layout owns its items and QLayout does not delete them for a subclass. takeAt returns
        // null once the list is empty, which ends the loop.
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    // value() gives null for an index out of range, which is how Qt's own walks over a layout find
    // the end.
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }

    Qt::Orientations expandingDirections() const override { return {}; }
    // The preferred size is the single row, with its height measured at exactly that width.
    QSize sizeHint() const override { return {rowWidth(), arrange(QRect(0, 0, rowWidth(), 0), false)}; }
    QSize minimumSize() const override
    {
        // The narrowest width still holds two of the widest buttons: with a widest of 100 and a
        // spacing of 8 it is 208.
        const int width = 2 * widestItem() + spacing();
        return {width, arrange(QRect(0, 0, width, 0), false)};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }

    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    int rowWidth() const
    {
        int width = 0;
        for (const QLayoutItem* item : items_)
            width += item->sizeHint().width();
        // The gaps are one fewer than the items; the max keeps an empty layout at width 0 rather
        // than minus one gap.
        return width + spacing() * std::max<int>(0, count() - 1);
    }

    int widestItem() const
    {
        int widest = 0;
        for (const QLayoutItem* item : items_)
            widest = std::max(widest, item->sizeHint().width());
        return widest;
    }

    // Places the items in `rect` when asked; returns the height they take.
    int arrange(const QRect& rect, bool place) const
    {
        // Three buttons 100 wide need 316 with their gaps of 8. In a width of 300 they take two
        // columns of (300 - 8) / 2 = 146, the second starting at x 154, and the third button wraps
        // to a new row.
        const bool oneRow = rowWidth() <= rect.width();
        const int columns = oneRow ? std::max<int>(1, count()) : 2;
        const int columnWidth = (rect.width() - spacing()) / 2;
        int x = rect.x();
        int y = rect.y();
        int rowHeight = 0;
        for (int index = 0; index < count(); ++index) {
            const int column = index % columns;
            if (index > 0 && column == 0) {
                y += rowHeight + spacing();
                rowHeight = 0;
            }
            QLayoutItem* item = items_.at(index);
            const QSize size = item->sizeHint();
            // In two columns x comes from the column, so buttons of different widths still line
            // up; in one row it runs on from the button before.
            if (!oneRow)
                x = rect.x() + column * (columnWidth + spacing());
            if (place)
                item->setGeometry(QRect(QPoint(x, y), size));
            if (oneRow)
                x += size.width() + spacing();
            rowHeight = std::max(rowHeight, size.height());
        }
        // Measured from the top of the rectangle, so measuring at y 0 and placing further down
        // give the same height.
        return y + rowHeight - rect.y();
    }

    QList<QLayoutItem*> items_;
};

} // namespace

PromptTemplatesSettings::PromptTemplatesSettings(Platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , defaults_(defaults)
{
    // The editor takes whatever height the window has to give, ahead of any trailing space.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    policy.setVerticalStretch(1);
    setSizePolicy(policy);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(pageSpacing);
    column_->addWidget(new DesignHeader(
        "Prompt Templates", "Keep the conversation simple. Customize the instructions behind each task tag here."));
    column_->addWidget(makeChooser());
    showEditor();
}

QWidget* PromptTemplatesSettings::makeChooser()
{
    auto* chooser = new QWidget;
    chooser->setObjectName("tagChooser");
    auto* layout = new TagChooserLayout(chooser);
    for (QuickStartPrompt prompt : allQuickStartPrompts) {
        auto* choice = new TagChoiceButton(prompt);
        choice->setObjectName(QString::fromStdString(rawValue(prompt)));
        choice->setSelected(prompt == selected_);
        connect(choice, &QAbstractButton::clicked, this, [this, prompt] { select(prompt); });
        layout->addWidget(choice);
        choices_.push_back(choice);
    }
    return chooser;
}

void PromptTemplatesSettings::select(QuickStartPrompt prompt)
{
    // Picking the selected tag again keeps its editor, and with it the text held for an undo.
    if (prompt == selected_)
        return;
    selected_ = prompt;
    for (QAbstractButton* choice : choices_) {
        // Only makeChooser fills choices_, and only with tag buttons, so the static cast holds.
        auto* tagChoice = static_cast<TagChoiceButton*>(choice);
        tagChoice->setSelected(tagChoice->prompt() == prompt);
    }
    showEditor();
}

void PromptTemplatesSettings::showEditor()
{
    // On the first call this deletes null. Later, deleting the widget also takes it out of the
    // column, and no edit is lost because the editor stores each change as it happens.
    delete editor_;
    editor_ = new PromptTemplateEditor(selected_, defaults_);
    column_->addWidget(editor_, 1);
    QWidget* previous = choices_.back();
    for (QWidget* control : editor_->controls()) {
        // Each call links one pair, so Tab goes from the last tag button through the controls in
        // order. A new editor needs new links, since the old ones went with its widgets.
        setTabOrder(previous, control);
        previous = control;
    }
}

} // namespace Ambrel::UI
