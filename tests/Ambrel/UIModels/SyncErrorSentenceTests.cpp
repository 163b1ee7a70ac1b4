/*
 * Checks how a raw sync error is rewritten into a shorter sentence that leads with what the user
 * needs: the conflicting file or the system's cause. A single table pairs each raw error with the
 * exact text expected, and each entry goes through shortened with the same project folder.
 */
#include "Ambrel/UIModels/Workspace/SyncErrorSentence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Ambrel::UI::SyncErrorSentence::shortened;

// `what` is printed when the entry fails, so it should say which rule the entry covers.
struct Case {
    const char* what;
    std::string error;
    std::string shown;
};

// Ends before the list of files; a case appends the paths, one per line after a newline, as the
// conflict errors below carry them.
const std::string gitConflict = "Both sides changed 3 file(s) and they could not be merged automatically. No working "
                                "files were overwritten. Open Folder Sync and choose Upload to keep Local, or Download "
                                "to keep Proxy, then retry.";

TEST(SyncErrorSentence, PutsTheCauseAndTheFileFirstAndShortensPaths)
{
    // In a conflict the first listed path is named and the rest are counted: three paths give
    // "README.md and 2 more files", two give "1 more file", one gives no count. For a path, the
    // position relative to the project folder decides: inside it the relative part stays,
    // elsewhere just the file name, and the folder itself becomes its last component, demo.
    const std::vector<Case> cases{
        {"a Git conflict names its first file and counts the others", gitConflict + "\nREADME.md\nsrc/a.c\nsrc/b.c",
            "Both sides changed README.md and 2 more files. Open Folder Sync and choose Upload or Download, then retry."},
        {"one file needs no count, and the held message's words stay",
            "Both sides changed 1 file(s) and they could not be merged automatically. No working files were "
            "overwritten. Open Folder Sync and choose Upload to keep Local, or Download to keep Proxy, then retry. "
            "Your message is kept and sent once sync succeeds.\nREADME.md",
            "Both sides changed README.md. Open Folder Sync and choose Upload or Download, then retry. Your message is "
            "kept and sent once sync succeeds."},
        {"the file-by-file conflict counts its list",
            "Both sides changed these files. Open Folder Sync and choose Upload or Download, then retry. No files were "
            "transferred.\nnotes.txt\nplan.md",
            "Both sides changed notes.txt and 1 more file. Open Folder Sync and choose Upload or Download, then retry."},
        {"a full disk comes first, the project's file relative to it",
            "Cannot write /home/me/demo/data/bulk-one.bin: No space left on device",
            "No space left on device: Cannot write data/bulk-one.bin."},
        {"an internal path is named by its file, and the sentence before stays after the cause",
            "Sync stopped. Cannot create /home/me/.local/share/ambrel/git-sync/P/B.git/merge/ABC/x.bin: No space left "
            "on device. Retry later.",
            "No space left on device: Cannot create x.bin. Sync stopped. Retry later."},
        {"a read-only folder", "Cannot open the project folder /home/me/demo: Read-only file system",
            "Read-only file system: Cannot open the project folder demo."},
        {"anything else keeps its words, on one line",
            "More than 5,000 source files remain on Proxy, most in generated/. Open Sync Exclusions to exclude "
            "generated or unrelated folders, then preview again. No files were copied.",
            "More than 5,000 source files remain on Proxy, most in generated/. Open Sync Exclusions to exclude "
            "generated or unrelated folders, then preview again. No files were copied."},
        {"a relative path and a URL are no absolute paths", "Cannot delete src/a.c (see https://x/y).",
            "Cannot delete src/a.c (see https://x/y)."},
    };
    // Every entry uses /home/me/demo as the project folder, so paths in new cases must be written
    // with that in mind.
    for (const Case& entry : cases)
        EXPECT_EQ(shortened(entry.error, "/home/me/demo"), entry.shown) << entry.what;
}

} // namespace
