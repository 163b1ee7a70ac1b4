#pragma once

#include <QIcon>
#include <QWidget>

#include <string>

namespace Ambrel::UI {

// An agent's icon in a square `size` wide: the letter tile of a built-in agent, else the
// "terminal" symbol in the secondary ink. Decorative: the name beside it speaks for it.
class AgentIcon : public QWidget {
    Q_OBJECT
public:
    AgentIcon(std::string agentId, qreal size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string agentId_;
};

// An agent's name with its 14 px icon before it, whatever the label's font.
class AgentLabel : public QWidget {
    Q_OBJECT
public:
    AgentLabel(const std::string& agentId, const QString& name, QWidget* parent = nullptr);
};

// The agent's icon as a picture `side` wide, for menu items and tool buttons.
QIcon agentIconImage(const std::string& agentId, int side);

} // namespace Ambrel::UI
