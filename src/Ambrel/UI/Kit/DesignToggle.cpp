/*
 * Puts a ToggleSwitch in a titled row and passes its toggled signal on as the row's own. The
 * switch holds the only copy of the state, which isOn reads back.
 */
#include "Ambrel/UI/Kit/DesignToggle.hpp"

#include "Ambrel/UI/Kit/ToggleSwitch.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QHBoxLayout>
#include <QSignalBlocker>

namespace Ambrel::UI {

namespace {
constexpr int toggleSpacing = 20;
constexpr int leastToggleGap = 12;
} // namespace

DesignToggle::DesignToggle(const QString& title, QWidget* parent)
    : QWidget(parent)
    , switch_(new ToggleSwitch)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(toggleSpacing);
    auto* label = new WrapLabel(title);
    label->setObjectName("title");
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addSpacerItem(new QSpacerItem(leastToggleGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    switch_->setObjectName("switch");
    switch_->setAccessibleName(title);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    connect(switch_, &ToggleSwitch::toggled, this, &DesignToggle::toggled);
}

void DesignToggle::setOn(bool on)
{
    // The switch's signal is wired to this row's, so without the blocker a value set by code would
    // reach the caller as if the user had flipped it.
    QSignalBlocker quiet(switch_);
    switch_->setChecked(on);
}

bool DesignToggle::isOn() const { return switch_->isChecked(); }

} // namespace Ambrel::UI
