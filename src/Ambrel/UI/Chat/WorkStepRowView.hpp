#pragma once

#include "Ambrel/UIModels/Chat/WorkStepRowViewModel.hpp"

#include <QImage>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Ambrel::UI {

class DisclosureChevron;
class ElidedLabel;
class ExpansionState;
struct UIContext;

// One tool call in a work group: a line with its mark, status, change counts and chevron, and a
// thumbnail of the image a read step named when it is on this computer; opened, the subject
// (or title), the output and the patches. The file's existence and its thumbnail are found on
// the worker, never on the GUI thread.
class WorkStepRowView : public QWidget {
    Q_OBJECT
public:
    using Model = WorkStepRowViewModel;
    using Preview = std::function<void(const std::filesystem::path&)>;

    WorkStepRowView(UIContext& context, ExpansionState& expansion, std::string id, Preview onPreview,
        QWidget* parent = nullptr);

    void render(const Model& model);
    bool isOpen() const;

    // Whether the file is there and its picture at most 120 px on its longer side (null when it
    // does not decode, such as HEIC). Any thread.
    struct Thumbnail {
        bool exists = false;
        QImage image;
    };
    static Thumbnail loadThumbnail(const std::filesystem::path& file);

private:
    void toggle();
    void renderHeader(const Model& model);
    void buildDetails();
    void findThumbnail();

    UIContext& context_;
    ExpansionState& expansion_;
    std::string id_;
    Preview onPreview_;
    std::optional<Model> shown_;
    QPushButton* header_;
    QHBoxLayout* headerLine_;
    QWidget* mark_ = nullptr;
    ElidedLabel* status_;
    QLabel* additions_;
    QLabel* deletions_;
    DisclosureChevron* chevron_;
    QToolButton* thumbnail_;
    QWidget* details_ = nullptr;
};

} // namespace Ambrel::UI
