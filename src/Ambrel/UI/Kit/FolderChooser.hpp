#pragma once

#include "Ambrel/UI/Kit/Sheet.hpp"
#include "Ambrel/UIModels/Kit/FolderListing.hpp"

#include <filesystem>
#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStringListModel;

namespace Ambrel::UI {

class UIWorker;
class WrapLabel;

// The windows' folder chooser, a sheet: the folders in one folder, a field to type a path into,
// "New Folder" and a confirming button. Folders are read on the UI's worker, never on the GUI
// thread; a path that is not a folder is said under the field, not in a box of its own.
class FolderChooser : public Sheet {
    Q_OBJECT
public:
    struct Options {
        QString message;
        QString confirm;
        std::filesystem::path start;
        // Whether several folders of the one shown may be chosen at once.
        bool several = false;
    };
    using Chosen = std::function<void(const std::vector<std::filesystem::path>&)>;

    FolderChooser(UIWorker& worker, Options options, QWidget* parent = nullptr);

    // Asks for folders in the desktop portal's chooser where one runs, else in this one; `chosen`
    // gets the folders confirmed (one unless several may be), and nothing is told of a cancel.
    static void choose(UIWorker& worker, Options options, QWidget* parent, Chosen chosen);
    // Opens the chooser over `parent`'s window, deleted once closed; `chosen` as for choose.
    static FolderChooser* open(UIWorker& worker, Options options, QWidget* parent, Chosen chosen);

    std::filesystem::path folder() const { return listing_.folder; }

signals:
    void foldersChosen(const std::vector<std::filesystem::path>& folders);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void visit(const std::filesystem::path& folder);
    void shown(FolderListing listing);
    void enterRow();
    void confirm();
    void newFolder();
    void setError(const std::string& text);
    std::filesystem::path typedPath() const;

    UIWorker& worker_;
    FolderListing listing_;
    QLineEdit* path_;
    WrapLabel* error_;
    QListView* list_;
    QStringListModel* rows_;
    QPushButton* up_;
    QPushButton* confirm_;
};

} // namespace Ambrel::UI
