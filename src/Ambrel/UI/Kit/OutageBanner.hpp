#pragma once

#include "Ambrel/UI/Kit/NoticeCard.hpp"
#include "Ambrel/UIModels/Kit/OutageNotice.hpp"

#include <optional>

namespace Ambrel::UI {

// A warning notice across the top of a window's content, saying what is out of reach (a bold
// title) and what still works (a line under it). Hidden while there is nothing to say.
class OutageBanner : public NoticeCard {
    Q_OBJECT
public:
    explicit OutageBanner(QWidget* parent = nullptr);

    void render(const std::optional<OutageNotice>& notice);
};

} // namespace Ambrel::UI
