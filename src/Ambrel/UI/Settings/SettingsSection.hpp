#pragma once

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace Ambrel::UI {

class WrapLabel;

// One section of a settings form: a header line that may carry buttons at its end, a card
// holding the rows, and an explanation beneath. An empty header or footer is not shown.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString& header = {}, const QString& footer = {}, QWidget* parent = nullptr);

    // Where buttons after the header's text go.
    QHBoxLayout* headerRow() const { return headerRow_; }
    QVBoxLayout* rows() const { return rows_; }

private:
    QWidget* header_;
    QHBoxLayout* headerRow_;
    QVBoxLayout* rows_;
};

} // namespace Ambrel::UI
