#pragma once

#include <QWidget>

#include <optional>

namespace Ambrel::UI {

struct UIContext;

// Stands in for the main window's content until its own view exists: the welcome while signed
// out, the first choice of the execution mode on a signed-in Client without one, and the mark
// otherwise. The main window's view replaces it.
class InterimMainContent : public QWidget {
    Q_OBJECT
public:
    explicit InterimMainContent(UIContext& context, QWidget* parent = nullptr);

private:
    enum class Screen { Mark, Welcome, ModeChoice };

    void showScreen(Screen screen);

    UIContext& context_;
    std::optional<Screen> shown_;
    QWidget* content_ = nullptr;
};

} // namespace Ambrel::UI
