#pragma once

#include <QWidget>

class QHBoxLayout;

namespace Ambrel::UI {

// The comparison code one character a cell, the cells centred in the width; read as one text.
class SASDigits : public QWidget {
    Q_OBJECT
public:
    explicit SASDigits(QWidget* parent = nullptr);

    void setCode(const QString& code);

private:
    QHBoxLayout* cells_;
    QString code_;
};

} // namespace Ambrel::UI
