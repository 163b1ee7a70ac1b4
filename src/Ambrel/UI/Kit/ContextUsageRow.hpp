#pragma once

#include "Ambrel/UIModels/Kit/ContextUsageRowModel.hpp"

#include <QWidget>

class QLabel;

namespace Ambrel::UI {

class UsageBar;

// A session's context use: "Context" and the counts on one line, a 4 px bar below.
class ContextUsageRow : public QWidget {
    Q_OBJECT
public:
    explicit ContextUsageRow(QWidget* parent = nullptr);

    void render(const ContextUsageRowModel& model);

private:
    QLabel* counts_;
    UsageBar* bar_;
};

} // namespace Ambrel::UI
