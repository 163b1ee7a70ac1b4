/*
 * Small builders for settings rows, with a pair of functions that fill a picker and read it back.
 * The value travels as item data, so the visible label never serves as the key. The builders
 * return widgets without a parent, which the caller must place.
 */
#include "Ambrel/UI/Settings/SettingsRowParts.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStandardItemModel>

namespace Ambrel::UI {

void fillVMPicker(QComboBox& picker, const std::vector<VMPickerOption>& options, std::optional<std::size_t> selected)
{
    // Clearing, adding and selecting would each report an index change, and a refill must not look
    // like a user's choice.
    const QSignalBlocker block(&picker);
    picker.clear();
    for (const auto& option : options)
        picker.addItem(QString::fromStdString(option.label), QString::fromStdString(option.value));
    // Item flags need the standard model; with another model the cast gives null and this step is
    // skipped.
    if (auto* items = qobject_cast<QStandardItemModel*>(picker.model()))
        for (std::size_t index = 0; index < options.size(); ++index)
            items->item(static_cast<int>(index))->setEnabled(options[index].enabled);
    // Adding to an empty picker can make its first entry current, so "none" must be set explicitly
    // as -1.
    picker.setCurrentIndex(selected ? static_cast<int>(*selected) : -1);
}

std::string pickerValue(const QComboBox& picker, int index)
{
    // An index out of range, such as -1, gives an empty string.
    return picker.itemData(index).toString().toStdString();
}

WrapLabel* captionLabel(const QString& text, bool selectable)
{
    auto* label = new WrapLabel(text);
    label->setFont(Theme::get().font(11));
    setInk(*label, Palette::secondary);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QProgressBar* busyIndicator()
{
    auto* bar = new QProgressBar;
    // An empty range, 0 to 0, puts the bar in its busy state without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    bar->setAccessibleName(QStringLiteral("Working"));
    return bar;
}

QWidget* labelled(const QString& title, QWidget* field)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = plainLabel(title, 12.5);
    label->setBuddy(field);
    field->setAccessibleName(title);
    layout->addWidget(label);
    layout->addWidget(field, 1);
    return row;
}

} // namespace Ambrel::UI
