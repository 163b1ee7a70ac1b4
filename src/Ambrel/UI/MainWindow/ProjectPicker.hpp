#pragma once

#include <QToolButton>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMenu;

namespace Ambrel::UI {

struct ProjectPickerViewModel;
struct UIContext;
class UIWorker;

// The project menu of the new-session composer: a flat button with the choice's symbol and
// title (its path or meaning as tooltip), whose menu chooses the workspace, a project or,
// through a Proxy, a linked folder or Proxy project; adds folders; offers the folders recently
// used with Claude Code; and opens the chosen project's sync exclusions and the sync links. Choosing calls
// `onChosen`; the host gives the choice back through setProjectId.
class ProjectPicker : public QToolButton {
    Q_OBJECT
public:
    ProjectPicker(UIContext& context, std::function<void(const std::string&)> onChosen, QWidget* parent = nullptr);
    ~ProjectPicker() override;

    void setProjectId(std::optional<std::string> projectId);
    QMenu* menu() const { return menu_; }
    // What the button and menu show; none before the first rendering.
    const ProjectPickerViewModel* shown() const;

    // Asks for a project folder in the desktop portal's folder chooser, else the kit's over
    // `parent`'s window, from Documents. `chosen` gets the folder standardised with its links resolved; the home folder
    // and the whole disk are refused with a message and give nothing, as does cancelling.
    static void chooseProjectFolder(
        UIWorker& worker, QWidget* parent, std::function<void(const std::filesystem::path&)> chosen);
    // The picked folder standardised with its links resolved, or none after telling the user in
    // a warning titled `title` why it may not be a project or workspace folder.
    static std::optional<std::filesystem::path> acceptedFolder(
        QWidget* parent, const QString& title, const QString& picked);

    // "Add Project Folder…".
    void addProjectFolder();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void render(const ProjectPickerViewModel& model);
    void fillMenu(const ProjectPickerViewModel& model);
    void loadRecentFolders();
    void chooseRecent(const std::filesystem::path& folder);
    void ensureProject(const std::filesystem::path& folder);
    void openExclusions(const std::filesystem::path& root, bool addingProject);
    // "Sync Details…": the project a sync there selects becomes the choice.
    void openSyncDetails();

    UIContext& context_;
    std::function<void(const std::string&)> onChosen_;
    std::optional<std::string> projectId_;
    // The recent folders and the model shown; kept out of this header, which moc reads.
    struct Shown;
    std::unique_ptr<Shown> shown_;
    QMenu* menu_;
};

} // namespace Ambrel::UI
