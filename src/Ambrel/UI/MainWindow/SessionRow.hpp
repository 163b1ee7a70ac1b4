#pragma once

#include "Ambrel/UIModels/MainWindow/SessionRowViewModel.hpp"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

namespace Ambrel::UI {

class AgentIcon;
class ElidedLabel;
class StatusMark;

// One session line: status mark, agent icon, the title on one line and the folder badge.
class SessionRow : public QWidget {
    Q_OBJECT
public:
    explicit SessionRow(QWidget* parent = nullptr);

    void render(const SessionRowViewModel& row);

private:
    std::optional<SessionRowViewModel> shown_;
    QHBoxLayout* layout_;
    StatusMark* mark_;
    AgentIcon* agent_ = nullptr;
    ElidedLabel* title_;
    QLabel* badge_;
};

} // namespace Ambrel::UI
