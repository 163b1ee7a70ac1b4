/*
 * Takes uploads through begin, append and commit on real files and checks what is left when a
 * write or a flush fails. The fixture holds one transfer at a time: its begin stores the ids and
 * the content that append and commit then use. The gates are shared with the uploads object, so
 * tests read the transfer's received count and staged file from them. The two failure tests break
 * a system call from outside, by a file size limit and by a FIFO behind the staging descriptor,
 * then undo this and finish the same transfer.
 */
#include "AmbrelClient/ProjectSync/ProjectUploads.hpp"

#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/UniqueFd.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

namespace ProjectUploadsTests {

using namespace AmbrelClient;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::StreamFrame;
using AmbrelProtocol::SyncFileState;
namespace fs = std::filesystem;
constexpr auto frameBytes = static_cast<std::size_t>(AmbrelProtocol::ProjectSyncRules::streamChunkBytes);

Foundation::Bytes randomBytes(std::size_t size)
{
    // The fixed seed gives the same bytes on every run, and their irregular order would reveal
    // frames written in the wrong place.
    std::mt19937 random(7);
    Foundation::Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// A streamed upload of `content` into a root of its own, fed frame by frame.
class StreamedUpload : public testing::Test {
protected:
    void begin(const Foundation::Bytes& content)
    {
        fs::create_directories(root);
        fs::create_directories(staging);
        ProjectSyncRequest request;
        request.operation = ProjectSyncRequest::Operation::BeginWrite;
        request.path = "big.bin";
        // The digest and size of the whole content are declared before the first frame is sent.
        request.desired = SyncFileState{Foundation::hexText(Platform::sha256(content)),
            static_cast<std::int64_t>(content.size()), false};
        std::tie(transferId, streamId) = uploads.beginStreamed(request, root, "client");
        this->content = content;
    }
    void append(std::size_t offset)
    {
        // The last frame may be shorter: for 3 * frameBytes + 1000 bytes, offset 3 * frameBytes
        // leaves 1000. The offset must not pass the end, or the unsigned subtraction wraps.
        const std::size_t count = std::min(frameBytes, content.size() - offset);
        const Foundation::Bytes piece(content.begin() + static_cast<std::ptrdiff_t>(offset),
            content.begin() + static_cast<std::ptrdiff_t>(offset + count));
        // The inner call turns the stream frame into what the outer one takes and writes.
        uploads.append(uploads.streamAppend(transferId, StreamFrame::SyncData{streamId, offset, piece}), root);
    }
    void commit()
    {
        ProjectSyncRequest request;
        request.operation = ProjectSyncRequest::Operation::CommitWrite;
        request.transferId = transferId;
        uploads.commit(request, root);
    }

    TestSupport::TemporaryFolder folder;
    fs::path root = folder.path() / "root";
    fs::path staging = folder.path() / "staging";
    ProjectSyncGates gates;
    // Its initialiser uses the gates and both folders, so it is declared after them; it is also
    // destroyed before them.
    ProjectUploads uploads{gates, staging, folder.path() / "backups"};
    Foundation::Bytes content;
    std::string transferId;
    std::uint32_t streamId = 0;
};

// Large frames are written on one thread while they are hashed on another.
TEST_F(StreamedUpload, LargeFramesArriveWholeAndMatchTheirDigest)
{
    begin(randomBytes(3 * frameBytes + 1000));
    for (std::size_t offset = 0; offset < content.size(); offset += frameBytes)
        append(offset);
    commit();
    EXPECT_EQ(TestSupport::readFile(root / "big.bin"), std::string(content.begin(), content.end()));
}

// A write cut short by the file size limit fails in words and counts nothing, not even in the
// digest: the same frame taken again makes the file whole.
TEST_F(StreamedUpload, AFailedWriteOfALargeFrameCountsNoneOfItsBytes)
{
    begin(randomBytes(2 * frameBytes));
    append(0);
    rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error code instead.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // The limit lies half way through the second frame, so part of that frame can reach the file
    // before the failure. Only the soft limit is lowered, which allows raising it again.
    limited.rlim_cur = frameBytes + frameBytes / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::optional<std::error_code> failure;
    // Until the limit is put back the checks are non-fatal, because returning early would leave
    // the whole process limited.
    try {
        append(frameBytes);
    } catch (const std::system_error& error) {
        failure = error.code();
        EXPECT_TRUE(std::string(error.what()).starts_with("Cannot write ")) << error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousSignal);
    // An append that did not fail leaves this empty and so unequal. Error codes compare by
    // category as well, so the thrown code has to be of the generic one.
    EXPECT_EQ(failure, std::make_error_code(std::errc::file_too_large));
    // Only the first frame counts, though half of the second may already be in the file.
    EXPECT_EQ(gates.transfers().at(transferId).received, static_cast<std::int64_t>(frameBytes));

    append(frameBytes);
    commit();
    EXPECT_EQ(TestSupport::readFile(root / "big.bin"), std::string(content.begin(), content.end()));
}

SyncFileState stateOf(const std::string& content)
{
    const Foundation::Bytes bytes(content.begin(), content.end());
    return SyncFileState{Foundation::hexText(Platform::sha256(bytes)), static_cast<std::int64_t>(bytes.size()), false};
}

// A flush that fails, here of a FIFO put in the staging file's place, answers in words before
// anything is replaced; the transfer stays, and commits once its file can be flushed.
TEST_F(StreamedUpload, AFailedFlushAnswersInWordsAndKeepsTheDestination)
{
    fs::create_directories(root);
    fs::create_directories(staging);
    TestSupport::writeFile(root / "kept.txt", "old");
    ProjectSyncRequest request;
    request.operation = ProjectSyncRequest::Operation::BeginWrite;
    request.path = "kept.txt";
    request.expected = stateOf("old");
    // The wanted content is empty, so the transfer can be committed without any append.
    request.desired = stateOf("");
    transferId = uploads.begin(request, root);
    // The number stays owned by the transfer; dup2 changes what it refers to without the transfer
    // noticing.
    const int stagedFile = gates.transfers().at(transferId).staged->file.get();
    // This second descriptor keeps the staged file within reach, to be put back later.
    const Platform::UniqueFd saved(::dup(stagedFile));
    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        // Opened for reading and writing, so that opening does not wait for another end. The copy
        // made by dup2 outlives this block.
        const Platform::UniqueFd unflushable(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(::dup2(unflushable.get(), stagedFile), 0);
    }

    std::optional<std::string> failure;
    try {
        commit();
    } catch (const std::system_error& error) {
        failure = error.what();
    }
    // The message names the destination, not the staging file, and ends with the text of EINVAL,
    // the error for flushing a FIFO.
    EXPECT_EQ(failure, "Cannot flush " + (root / "kept.txt").string() + ": Invalid argument");
    EXPECT_EQ(TestSupport::readFile(root / "kept.txt"), "old");
    ASSERT_TRUE(gates.transfers().contains(transferId));

    ASSERT_GE(::dup2(saved.get(), stagedFile), 0);
    commit();
    EXPECT_EQ(TestSupport::readFile(root / "kept.txt"), "");
    // A successful commit removes the transfer, whereas the failed one above left it in place.
    EXPECT_FALSE(gates.transfers().contains(transferId));
}

} // namespace ProjectUploadsTests
