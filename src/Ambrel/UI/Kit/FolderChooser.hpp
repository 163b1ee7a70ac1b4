#pragma once

#include "Ambrel/UI/Kit/FileChooserPortal.hpp"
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

// The windows' folder chooser, a sheet: the folders in one folder (and its files, when files are
// to be chosen), a field to type a path into, "New Folder" and a confirming button. Folders are
// read on the UI's worker, never on the GUI thread; a path that is not what is asked for is said
// under the field, not in a box of its own.
class FolderChooser : public Sheet {
    Q_OBJECT
public:
    struct Options {
        QString message;
        QString confirm;
        std::filesystem::path start;
        // Whether several items of the folder shown may be chosen at once.
        bool several = false;
        // Files rather than folders; the desktop's chooser offers them through `filters`.
        bool files = false;
        std::vector<FileChooserPortal::Filter> filters;
    };
    using Chosen = std::function<void(const std::vector<std::filesystem::path>&)>;

    FolderChooser(UIWorker& worker, Options options, QWidget* parent = nullptr);

    // Asks in the desktop portal's chooser where one runs, else in this one; `chosen` gets the
    // items confirmed (one unless several may be), and nothing is told of a cancel.
    static void choose(UIWorker& worker, Options options, QWidget* parent, Chosen chosen);
    // Opens the chooser over `parent`'s window, deleted once closed; `chosen` as for choose.
    static FolderChooser* open(UIWorker& worker, Options options, QWidget* parent, Chosen chosen);

    std::filesystem::path folder() const { return listing_.folder; }

signals:
    void itemsChosen(const std::vector<std::filesystem::path>& items);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void visit(const std::filesystem::path& folder);
    void shown(FolderListing listing);
    void enterRow();
    void confirm();
    void confirmFiles();
    std::vector<std::size_t> pickedRows() const;
    void newFolder();
    void setError(const std::string& text);
    std::filesystem::path typedPath() const;

    UIWorker& worker_;
    const bool files_;
    FolderListing listing_;
    QLineEdit* path_;
    WrapLabel* error_;
    QListView* list_;
    QStringListModel* rows_;
    QPushButton* up_;
    QPushButton* confirm_;
};

} // namespace Ambrel::UI
