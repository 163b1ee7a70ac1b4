/*
 * Builds a dialog from a title, a message and the buttons its caller adds, and reports which
 * button closed it. A click records its button in `clicked_` before closing, while Escape and the
 * window's close button go through `reject`, which fills in the escape button instead. `openModal`
 * turns that record into an index for its callback. The size is worked out when the box is shown,
 * so symbol, field and buttons are best added before.
 */
#include "Ambrel/UI/Kit/AlertBox.hpp"

#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Ambrel::UI {

namespace {

constexpr int symbolSize = 32;
// The box is never narrower than this, nor wider than the message's preferred line needs.
constexpr int narrowest = 320;
constexpr int widest = 560;

QAccessibleInterface* alertInterface(const QString& className, QObject* object)
{
    // Null leaves the object to Qt's other factories.
    if (className != QLatin1String("Ambrel::UI::AlertBox") || !object || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
}

void installAlertInterface()
{
    // The static's initialiser runs for the first box only; later boxes find the factory in place.
    static const bool installed = [] {
        QAccessible::installFactory(alertInterface);
        return true;
    }();
    (void)installed;
}

} // namespace

AlertBox::AlertBox(const QString& title, const QString& message, QWidget* parent)
    : Sheet(parent)
    , symbol_(new QLabel)
    , title_(plainLabel(title, 13, QFont::DemiBold))
    , message_(new WrapLabel(message))
    , text_(new QVBoxLayout)
    , buttonRow_(new QHBoxLayout)
{
    // Comes before the accessible name is set, since that may already make Qt create and keep an
    // interface for this box.
    installAlertInterface();
    setObjectName(QStringLiteral("alertBox"));
    setWindowTitle(title);
    setAccessibleName(title);
    // A box of fixed size: only a close button beside the title.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    markDecorative(symbol_);
    symbol_->setFixedSize(symbolSize, symbolSize);
    // A hidden widget takes no room in the layout, so without a symbol the text starts at the
    // margin. An empty message is hidden for the same reason.
    symbol_->hide();
    title_->setObjectName(QStringLiteral("alertTitle"));
    title_->setWordWrap(false);
    message_->setObjectName(QStringLiteral("alertMessage"));
    message_->setFont(Theme::get().font(12));
    message_->setHidden(message.isEmpty());

    text_->setSpacing(6);
    text_->addWidget(title_);
    text_->addWidget(message_);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(symbol_, 0, Qt::AlignTop);
    top->addLayout(text_, 1);

    buttonRow_->setSpacing(8);
    buttonRow_->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(18);
    column->addLayout(top);
    column->addLayout(buttonRow_);
}

void AlertBox::setSymbol(std::string symbol, const AdaptiveColor& tint)
{
    setSymbolPixmap(*symbol_, std::move(symbol), tint, symbolSize);
    symbol_->show();
}

void AlertBox::setTitle(const QString& title)
{
    title_->setText(title);
    setWindowTitle(title);
    setAccessibleName(title);
}

void AlertBox::addField(QWidget* field)
{
    text_->addSpacing(6);
    text_->addWidget(field);
    // Before the box is shown, Qt keeps this request and grants it once the window is active; a
    // later field takes it over.
    field->setFocus(Qt::OtherFocusReason);
}

QPushButton* AlertBox::addButton(const QString& text, Role role)
{
    QPushButton* button = role == Role::Default ? new DesignPrimaryButton(text) : new QPushButton(text);
    button->setAccessibleName(text);
    buttons_.append(button);
    buttonRow_->addWidget(button);
    // Only the call to action answers Return.
    button->setAutoDefault(false);
    button->setDefault(role == Role::Default);
    if (role == Role::Destructive)
        setInk(*button, Palette::danger);
    // The last Cancel button added wins, also over an earlier `setEscapeButton`.
    if (role == Role::Cancel)
        escape_ = button;
    connect(button, &QPushButton::clicked, this, [this, button, role] {
        // Recorded first, because `accept` and `reject` emit `finished` before they return and its
        // handler reads the index.
        clicked_ = button;
        if (role == Role::Cancel)
            reject();
        else
            accept();
    });
    return button;
}

void AlertBox::setEscapeButton(QPushButton* button)
{
    escape_ = button;
}

QString AlertBox::title() const
{
    return title_->text();
}

QString AlertBox::message() const
{
    return message_->text();
}

void AlertBox::openModal(std::function<void(int button)> onFinished)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // With Cancel and Delete added in that order, a click on Delete gives 1 and Escape gives 0.
    // With no escape button, Escape leaves `clicked_` null, which is not in the list, so the index
    // is -1.
    connect(this, &QDialog::finished, this, [this, onFinished = std::move(onFinished)] {
        if (onFinished)
            onFinished(clickedIndex());
    });
    open();
}

// Escape and the window's close button press the escape button, before `finished` tells.
void AlertBox::reject()
{
    // A clicked Cancel button is already recorded and must not be replaced by another escape
    // button.
    if (!clicked_)
        clicked_ = escape_;
    QDialog::reject();
}

void AlertBox::showEvent(QShowEvent* event)
{
    fitContent();
    QDialog::showEvent(event);
}

// As wide as the title, the message's preferred lines or the buttons need, and as high as the
// message then wraps to: never cut, never padded.
void AlertBox::fitContent()
{
    QLayout* column = layout();
    // Drops cached sizes, so that the measures below count what was added or hidden since.
    column->invalidate();
    // A hint of 250 gives 320 and one of 700 gives 560. The layout's minimum comes last and may
    // exceed `widest`: the title does not wrap, so a minimum of 600 gives 600.
    const int width = std::max(std::clamp(column->sizeHint().width(), narrowest, widest), column->minimumSize().width());
    setFixedSize(width, column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->sizeHint().height());
}

} // namespace Ambrel::UI
