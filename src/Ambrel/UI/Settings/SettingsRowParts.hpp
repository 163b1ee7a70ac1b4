#pragma once

#include "Ambrel/UIModels/Settings/ExecutionBindingRowViewModel.hpp"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QWidget;

namespace Ambrel::UI {

class WrapLabel;

// Pieces the devices page and its binding rows share.

// Fills the picker without signals: each option with its value as item data, disabled ones
// greyed out and not selectable; the selection, or none.
void fillVMPicker(QComboBox& picker, const std::vector<VMPickerOption>& options, std::optional<std::size_t> selected);
// The value of the picker's entry.
std::string pickerValue(const QComboBox& picker, int index);
// A caption in the secondary ink that wraps; selectable when it shows a message.
WrapLabel* captionLabel(const QString& text = {}, bool selectable = false);
// A small bar that moves while work runs.
QProgressBar* busyIndicator();
// A label and the widget it names, side by side; the label is the widget's buddy.
QWidget* labelled(const QString& title, QWidget* field);

} // namespace Ambrel::UI
