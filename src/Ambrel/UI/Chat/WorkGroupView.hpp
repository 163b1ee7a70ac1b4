#pragma once

#include "Ambrel/UI/Chat/WorkStepRowView.hpp"
#include "Ambrel/UIModels/Chat/WorkGroupViewModel.hpp"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Ambrel::UI {

class CardFrame;
class DisclosureChevron;
class ExpansionState;
struct UIContext;

// A run of the agent's steps behind one header line ("Activity" while live, else the summary,
// with a warning triangle when a call failed); expanded, a framed panel with one row per step.
// Step rows are built only while the panel shows. Expansion is kept in `expansion` by the
// group's id, and each step's by its own.
class WorkGroupView : public QWidget {
    Q_OBJECT
public:
    using Model = WorkGroupViewModel;

    WorkGroupView(UIContext& context, ExpansionState& expansion, std::string id, WorkStepRowView::Preview onPreview,
        QWidget* parent = nullptr);

    void render(const Model& model);
    bool isExpanded() const;

private:
    void toggle();
    void renderSteps();
    void updateAccessibility();

    UIContext& context_;
    ExpansionState& expansion_;
    std::string id_;
    WorkStepRowView::Preview onPreview_;
    std::optional<Model> shown_;
    QPushButton* header_;
    QLabel* title_;
    QLabel* failed_;
    DisclosureChevron* chevron_;
    CardFrame* panel_;
    QVBoxLayout* steps_;
};

} // namespace Ambrel::UI
