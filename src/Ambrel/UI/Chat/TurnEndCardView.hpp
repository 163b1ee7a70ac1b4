#pragma once

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UIModels/Chat/TurnEndCardViewModel.hpp"

#include <functional>

class QVBoxLayout;

namespace Ambrel::UI {

// The end of a turn: its outcome and duration, "View Diff" when it changed files, the error
// of a failed turn, and up to eight changed files with their counts.
class TurnEndCardView : public CardFrame {
    Q_OBJECT
public:
    using Model = TurnEndCardViewModel;

    explicit TurnEndCardView(std::function<void()> onOpen, QWidget* parent = nullptr);

    void render(const Model& model);

private:
    std::function<void()> onOpen_;
    QVBoxLayout* column_;
    std::optional<Model> shown_;
};

} // namespace Ambrel::UI
