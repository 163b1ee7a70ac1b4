#pragma once

#include "Ambrel/UI/Kit/Sheet.hpp"
#include <QImage>
#include <QString>

#include <cstdint>
#include <filesystem>

class QVBoxLayout;

namespace Ambrel::UI {

struct UIContext;

// Shows a file of this computer inside the application, read-only: a picture up to 50 MB, text
// up to 1 MiB, else its name and size. The file is read on the worker; it is never handed to
// another program.
class FilePreviewDialog : public Sheet {
    Q_OBJECT
public:
    static constexpr std::int64_t maxImageBytes = 50'000'000;
    static constexpr std::int64_t maxTextBytes = 1 << 20;

    struct Content {
        enum class Kind { Image, Text, Summary, Missing };
        Kind kind = Kind::Missing;
        QImage image;
        QString text;
        std::int64_t size = 0;
    };

    // Opens a window-modal preview of `file` over `parent` and returns at once.
    static FilePreviewDialog* present(UIContext& context, QWidget* parent, const std::filesystem::path& file);

    // What the preview shows of the file. Any thread.
    static Content read(const std::filesystem::path& file);

private:
    FilePreviewDialog(UIContext& context, QWidget* parent, const std::filesystem::path& file);
    void showContent(const Content& content);

    std::filesystem::path file_;
    QVBoxLayout* body_;
};

} // namespace Ambrel::UI
