/*
 * Lays out the brand panel beside a scrolling column that holds the sign-in form and the legal
 * links. Two flexible spaces share the column's spare height, and the scroll area takes over once
 * they are down to their least.
 */
#include "Ambrel/UI/MenuBar/WelcomeView.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MenuBar/BrandPanel.hpp"
#include "Ambrel/UI/MenuBar/LegalFooter.hpp"
#include "Ambrel/UI/MenuBar/LoginForm.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr int formWidth = 360;

// The right column's ground, in the appearance's background.
class Ground : public QWidget {
public:
    Ground() { connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update)); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::get().color(Palette::background)); }
};

// The size policy makes `atLeast` a floor the space can grow from. In the column the two spaces
// take at least 56 + 40 = 96 pixels.
QSpacerItem* flexibleSpace(int atLeast)
{
    return new QSpacerItem(0, atLeast, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
}

} // namespace

WelcomeView::WelcomeView(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , form_(new LoginForm(context, LoginFormLayout::Regular))
{
    setObjectName(QStringLiteral("welcome"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new BrandPanel);

    auto* scroll = new QScrollArea;
    // The form's fields take the focus themselves.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // Stretches the ground to the viewport, which gives the flexible spaces height to share;
    // without it the column would stay at its size hint.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* ground = new Ground;
    auto* column = new QVBoxLayout(ground);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(0);
    column->addSpacerItem(flexibleSpace(56));
    form_->setFixedWidth(formWidth);
    // The form was made without a parent; joining the layout makes it a child of the ground.
    column->addWidget(form_, 0, Qt::AlignHCenter);
    column->addSpacerItem(flexibleSpace(40));
    column->addWidget(new LegalFooter(context.browser));
    // The scroll area takes ownership of the ground, whose layout has to be set before this call.
    scroll->setWidget(ground);
    row->addWidget(scroll, 1);
}

void WelcomeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown by the program rather than restored by the window system: start where the user types.
    if (!event->spontaneous())
        form_->focusEmail();
}

} // namespace Ambrel::UI
