/*
 * Checks how images and files become composer attachments and reach the prompt: scaling and
 * encoding, the private files kept for pasted data, and the order of files added together. The
 * Composer fixture replaces the background worker, as its service only queues each image file
 * read. A test then calls finishRead, which runs the real preparation and hands the result to the
 * state's callback. That lets a test look at the state while a read is pending, or clear it before
 * the read ends.
 */
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Ambrel/UIModels/Composer/PastedImageFiles.hpp"
#include "Foundation/Bytes.hpp"
#include "InMemoryComposerDocument.hpp"
#include "Platform/Image.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace ComposerAttachmentTests {

using namespace Ambrel::UI;
using Kind = ComposerAttachment::Kind;
using Path = std::filesystem::path;

namespace {

// An image file's bytes: grey, with a half-transparent alpha channel when asked.
std::vector<std::uint8_t> picture(int width, int height, const char* suffix, bool alpha = false)
{
    // A function-local static is initialised once, so libvips starts on the first call and later
    // calls only check the stored result.
    static const bool started = VIPS_INIT("ComposerAttachmentTests") == 0;
    EXPECT_TRUE(started);
    // Black bands plus 128 give mid grey, and a fourth band of 128 out of 255 is the
    // half-transparent alpha. The addition yields a wider number format, hence the cast back to
    // bytes. The copy only retags the bands as sRGB.
    auto pixels = (vips::VImage::black(width, height, vips::VImage::option()->set("bands", alpha ? 4 : 3)) + 128)
                      .cast(VIPS_FORMAT_UCHAR)
                      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buffer = nullptr;
    std::size_t size = 0;
    // The suffix, such as ".png", selects the encoder. The library allocates the buffer and the
    // caller owns it, so it is copied into the vector before g_free releases it.
    pixels.write_to_buffer(suffix, &buffer, &size);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

// The stream is a temporary that closes at the end of the statement, so the bytes can be read back
// as soon as the function returns. An existing file is overwritten.
void writeFile(const Path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
        static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators take the raw bytes without skipping whitespace. A file that can't be
// opened gives an empty vector.
std::vector<std::uint8_t> readFile(const Path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The mask drops the file type bits but keeps the set-id and sticky bits, so comparing with 0600
// also proves that none of those are set.
unsigned modeOf(const Path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// A composer whose image file reads wait until the test finishes them.
struct Composer {
    struct Read {
        Path file;
        std::function<void(std::optional<PreparedImage>)> done;
    };

    ComposerServices services()
    {
        ComposerServices services;
        services.pastedImageFolder = folder.path() / "pasted";
        // The callback captures this, so a Composer must stay where it was built and must not be
        // copied or moved.
        services.prepareImageFile = [this](Path file, std::function<void(std::optional<PreparedImage>)> done) {
            reads.push_back({std::move(file), std::move(done)});
        };
        return services;
    }
    // Finishes the oldest waiting read as the worker would.
    void finishRead()
    {
        // The read leaves the queue before its callback runs, because the callback may start the
        // next read and append to the same vector. At least one read must be waiting.
        auto read = std::move(reads.front());
        reads.erase(reads.begin());
        read.done(prepareAttachmentImageFile(read.file));
    }
    std::vector<Kind> kinds() const
    {
        std::vector<Kind> result;
        for (const auto& attachment : state.attachments())
            result.push_back(attachment.kind);
        return result;
    }
    Path file(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        writeFile(folder.path() / name, bytes);
        return folder.path() / name;
    }

    // The order of these members matters. services() uses the folder while the state is being
    // built, and its callback fills reads, so both come before the state. The document attaches to
    // the state and so comes last, which also means it is destroyed first.
    TestSupport::TemporaryFolder folder;
    std::vector<Read> reads;
    ComposerState state{services()};
    UITest::InMemoryComposerDocument document{state};
};

} // namespace

TEST(ComposerImages, PrepareShrinksAndPicksTheEncodingByAlpha)
{
    struct Case {
        const char* name;
        int width, height;
        bool alpha;
        const char* mimeType;
        int preparedWidth, preparedHeight;
    };
    // The limit of 1600 applies to the longer side and the other side keeps the ratio: 4000 x 3000
    // is scaled by 0.4 to 1600 x 1200. A picture already below the limit is not enlarged.
    const Case cases[] = {
        {"opaque photo", 4000, 3000, false, "image/jpeg", 1600, 1200},
        {"see-through picture", 3000, 4000, true, "image/png", 1200, 1600},
        {"small picture keeps its size", 100, 80, false, "image/jpeg", 100, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prepared = prepareAttachmentImage(picture(c.width, c.height, ".png", c.alpha), 1600);
        ASSERT_TRUE(prepared);
        EXPECT_EQ(prepared->mimeType, c.mimeType);
        EXPECT_EQ(prepared->width, c.preparedWidth);
        EXPECT_EQ(prepared->height, c.preparedHeight);
        // Decoding the result again proves that the encoded bytes really have the reported width,
        // and that alpha survives or stays absent.
        const auto decoded = Platform::Image::decode(prepared->data);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), c.preparedWidth);
        EXPECT_EQ(decoded->hasAlpha(), c.alpha);
    }
    const std::vector<std::uint8_t> text{'n', 'o', 't'};
    EXPECT_FALSE(prepareAttachmentImage(text, 1600));
}

TEST(ComposerImages, PastedDataIsKeptPrivatelyAndSentAsItsFile)
{
    Composer composer;
    ASSERT_TRUE(composer.state.addImage(picture(400, 300, ".png", true), "Pasted image"));
    ASSERT_TRUE(composer.state.addImage(picture(400, 300, ".png"), "Pasted image"));
    // Bytes that are no picture must be refused without leaving an attachment behind, which the
    // count of two below confirms.
    EXPECT_FALSE(composer.state.addImage(std::vector<std::uint8_t>{1, 2, 3}, "Pasted image"));

    const auto& attachments = composer.state.attachments();
    ASSERT_EQ(attachments.size(), 2u);
    const Path folder = composer.folder.path() / "pasted";
    EXPECT_EQ(modeOf(folder), 0700u);
    // Both sources were PNG data, so the extension follows the encoding chosen by alpha and not
    // the pasted format: the see-through one stays PNG and the opaque one becomes JPEG.
    const char* extensions[] = {".png", ".jpg"};
    const auto input = composer.state.makePromptInput();
    ASSERT_EQ(input.images.size(), 2u);
    for (std::size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(attachments[index].url);
        const Path& file = *attachments[index].url;
        EXPECT_EQ(file.parent_path(), folder);
        EXPECT_TRUE(file.filename().string().starts_with("ambrel-paste-"));
        EXPECT_EQ(file.extension(), extensions[index]);
        EXPECT_EQ(modeOf(file), 0600u);
        // The stored file, the attachment in memory and the base64 data in the prompt must all
        // carry the same prepared bytes.
        EXPECT_EQ(readFile(file), attachments[index].image->data);
        EXPECT_EQ(input.images[index].data, Foundation::base64Encode(readFile(file)));
        EXPECT_EQ(input.images[index].name, "Pasted image");
    }
    EXPECT_FALSE(input.files) << "images are no file mentions";
}

TEST(ComposerImages, OldPastesAreRemovedOthersStay)
{
    TestSupport::TemporaryFolder folder;
    PastedImageFiles files(folder.path());
    // Two arbitrary bytes are enough here, since only the file's name and age matter to this test.
    const auto old = files.write({{1, 2}, "image/png", 1, 1});
    const auto fresh = files.write({{1, 2}, "image/jpeg", 1, 1});
    ASSERT_TRUE(old && fresh);
    writeFile(folder.path() / "notes.txt", {1});
    const auto twoDaysAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(*old, twoDaysAgo);
    // The text file is made just as old as the removed paste, so its survival can't be due to its
    // age.
    std::filesystem::last_write_time(folder.path() / "notes.txt", twoDaysAgo);

    files.removeOlderThan(std::chrono::hours(24));
    EXPECT_FALSE(std::filesystem::exists(*old));
    EXPECT_TRUE(std::filesystem::exists(*fresh));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "notes.txt"));
}

TEST(ComposerFiles, AddsWhatExistsOnceKeepingTheOrder)
{
    Composer composer;
    const Path pdf = composer.file("report.pdf", {'%', 'P', 'D', 'F'});
    const Path photo = composer.file("photo.png", picture(50, 40, ".png"));
    // The name says JPEG but the content is no picture, so this file is queued as an image read
    // and becomes a plain file only when that read fails.
    const Path fake = composer.file("photo.jpg", {'n', 'o', 't'});
    const Path folder = composer.folder.path() / "src";
    std::filesystem::create_directory(folder);

    // Eight paths should give five attachments. The missing file, the second PDF and the second
    // folder drop out, while the photo counts twice because images are not merged.
    composer.state.addFiles({pdf, photo, composer.folder.path() / "gone.txt", fake, pdf, folder, photo, folder});
    EXPECT_EQ(composer.kinds(), std::vector<Kind>{Kind::File}) << "later files wait for the image before them";
    // The queue is drained until empty instead of a fixed number of times, since finishing one
    // read can let the state start the next.
    while (!composer.reads.empty())
        composer.finishRead();

    EXPECT_EQ(composer.kinds(), (std::vector<Kind>{Kind::File, Kind::Image, Kind::File, Kind::Folder, Kind::Image}))
        << "the same PDF and folder once, the same picture twice, a false picture as a file";
    const auto& attachments = composer.state.attachments();
    EXPECT_EQ(attachments[1].url, photo);
    EXPECT_EQ(attachments[1].name, "photo.png");
    EXPECT_EQ(attachments[2].url, fake);
    EXPECT_EQ(composer.state.attachedFolderURLs(), std::vector<Path>{folder});

    const auto remaining = attachments.size();
    composer.state.removeAttachment("no such id");
    EXPECT_EQ(composer.state.attachments().size(), remaining);
    // The id is copied because removing the attachment would destroy the string it comes from.
    const std::string photoId = attachments[1].id;
    composer.state.removeAttachment(photoId);
    EXPECT_EQ(composer.kinds(), (std::vector<Kind>{Kind::File, Kind::File, Kind::Folder, Kind::Image}));
}

TEST(ComposerFiles, AHugeImageFileIsAttachedUnread)
{
    Composer composer;
    const Path huge = composer.file("huge.png", picture(8, 8, ".png"));
    // One byte over the limit is enough. The file still begins as a valid PNG, so only its size
    // can make the state skip the read and attach it as a plain file.
    std::filesystem::resize_file(huge, ComposerState::maxImageFileBytes + 1);
    composer.state.addFiles({huge});
    EXPECT_TRUE(composer.reads.empty());
    EXPECT_EQ(composer.kinds(), std::vector<Kind>{Kind::File});
}

TEST(ComposerFiles, AReadEndingAfterTheComposerWasClearedAddsNothing)
{
    Composer composer;
    const Path photo = composer.file("photo.png", picture(50, 40, ".png"));
    const Path pdf = composer.file("report.pdf", {'%'});
    // The photo's read is pending and the PDF waits behind it, so clearing has to drop both. The
    // late result must bring back neither the photo nor the PDF that was queued after it.
    composer.state.addFiles({photo, pdf});
    composer.state.clear();
    composer.finishRead();
    EXPECT_TRUE(composer.state.attachments().empty());

    composer.state.addFiles({pdf});
    EXPECT_EQ(composer.kinds(), std::vector<Kind>{Kind::File}) << "a new add is not held back by the old read";
}

} // namespace ComposerAttachmentTests
