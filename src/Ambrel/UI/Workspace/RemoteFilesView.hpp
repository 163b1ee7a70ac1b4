#pragma once

#include "Ambrel/UIModels/Workspace/RemoteFilesModel.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace Ambrel::UI {

class ContentUnavailableView;
class RemoteFileListModel;
class RemoteFileListView;
struct UIContext;

// The "Files" page of the remote features sheet: a Proxy project's folders listed one at a
// time, as a painted list however long the folder, and one file previewed as plain text. Each appearance lists the chosen project again;
// leaving the page drops the replies still under way.
class RemoteFilesView : public QWidget {
    Q_OBJECT
public:
    RemoteFilesView(UIContext& context, std::optional<std::string> preferredProjectID, QWidget* parent = nullptr);
    ~RemoteFilesView() override;

    const RemoteFilesModel& model() const { return files_; }

    void loadDirectory();
    void goUp();
    void activate(const AmbrelProtocol::FileEntry& entry);
    void openDownload();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildToolbar();
    QWidget* buildFolderPane();
    QWidget* buildPreviewPane();
    void chooseProject(int index);
    void list(std::optional<RemoteFilesModel::Listing> listing);
    void read(RemoteFilesModel::Read read);
    void render();
    void renderPicker();

    UIContext& context_;
    RemoteFilesModel files_;
    QComboBox* picker_ = nullptr;
    QLineEdit* pathField_ = nullptr;
    QPushButton* readDirectory_ = nullptr;
    QPushButton* download_ = nullptr;
    QLabel* failure_ = nullptr;
    QLabel* folderTitle_ = nullptr;
    QWidget* spinner_ = nullptr;
    QToolButton* up_ = nullptr;
    QStackedWidget* folderStack_ = nullptr;
    RemoteFileListModel* entries_ = nullptr;
    RemoteFileListView* list_ = nullptr;
    ContentUnavailableView* folderPlaceholder_ = nullptr;
    QStackedWidget* previewStack_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    std::vector<RemoteFilesModel::PickerItem> pickerItems_;
    bool renderingPicker_ = false;
};

} // namespace Ambrel::UI
