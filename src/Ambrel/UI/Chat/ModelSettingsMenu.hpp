#pragma once

#include "Ambrel/UI/Chat/PopoverFrame.hpp"
#include "Ambrel/UIModels/Chat/ModelSettingsMenuViewModel.hpp"

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <string>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Ambrel::UI {

// The compact model and effort control: a flat button reading the model and the effort, which
// opens a panel with the main model list, an effort row leading to the effort levels, and a
// "More models" row leading to the rest. It changes nothing itself: a pick goes to `onModel` or
// `onEffort`, and the owner renders the new settings in. A model pick closes every panel; an
// effort pick closes only the levels. Open panels follow each render at once. GUI thread.
class ModelSettingsMenu : public QAbstractButton {
    Q_OBJECT
public:
    using Choice = std::function<void(const std::string& id)>;

    static constexpr int mainWidth = 330;
    static constexpr int effortWidth = 180;
    static constexpr int moreWidth = 210;

    explicit ModelSettingsMenu(QWidget* parent = nullptr);

    void render(const ModelSettingsMenuViewModel& model);
    void setOnModel(Choice onModel) { onModel_ = std::move(onModel); }
    void setOnEffort(Choice onEffort) { onEffort_ = std::move(onEffort); }
    const ModelSettingsMenuViewModel& shown() const { return shown_; }

    // The open panels; null while closed.
    PopoverFrame* mainPanel() const { return openPanel(main_); }
    PopoverFrame* effortPanel() const { return openPanel(effort_); }
    PopoverFrame* morePanel() const { return openPanel(more_); }
    // Clicks on the button, and on the effort and "More models" rows, as they do; the rows
    // only while the main panel is open.
    void toggleMain();
    void toggleEffort();
    void toggleMore();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildMain();
    void fillMain();
    void fillEffort();
    void fillMore();
    void chooseModel(const std::string& id);
    void chooseEffort(const std::string& id);

    Choice onModel_;
    Choice onEffort_;
    ModelSettingsMenuViewModel shown_;
    bool rendered_ = false;
    QLabel* modelText_;
    QLabel* effortText_;

    QPointer<PopoverFrame> main_;
    QPointer<PopoverFrame> effort_;
    QPointer<PopoverFrame> more_;
    // Parts of the open main panel.
    QScrollArea* list_ = nullptr;
    QWidget* divider_ = nullptr;
    QAbstractButton* effortRow_ = nullptr;
    QLabel* effortRowTitle_ = nullptr;
    QLabel* effortRowValue_ = nullptr;
    QAbstractButton* moreRow_ = nullptr;
};

} // namespace Ambrel::UI
