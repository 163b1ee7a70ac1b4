#pragma once

#include <QWidget>

#include <memory>

namespace Ambrel::UI {

struct PlanUsageViewModel;

// The usage of agent plans: per plan a header (agent, plan, when read), a card per limit with
// its figure, reset time and bar, and the plan's note. Rendering a new model changes only the
// sections and cards that differ.
class PlanUsageView : public QWidget {
    Q_OBJECT
public:
    explicit PlanUsageView(QWidget* parent = nullptr);
    ~PlanUsageView() override;

    void render(const PlanUsageViewModel& model);

private:
    struct Sections;
    std::unique_ptr<Sections> sections_;
};

} // namespace Ambrel::UI
