/*
 * Reads lines from a descriptor in a coroutine on the given strand. `read` saves the terminal and
 * status settings, then waits for input through a duplicate of the descriptor, or falls back to
 * blocking reads when the event loop refuses it. Both ways collect bytes in a buffer that
 * `takeLines` empties of whole lines. The saved settings return when the coroutine's locals are
 * destroyed.
 */
#include "Ambrel/Program/ConsoleInput.hpp"

#include "Platform/UniqueFd.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace Ambrel::Program::ConsoleInput {

namespace {

// The descriptor's terminal echo and file status as they were, put back when reading ends: the
// event loop makes the descriptor non-blocking, which the shell after us shares.
class InputState {
public:
    explicit InputState(int descriptor)
        : descriptor_(descriptor)
        , flags_(::fcntl(descriptor, F_GETFL))
    {
        termios settings{};
        if (::isatty(descriptor) && ::tcgetattr(descriptor, &settings) == 0)
            terminal_ = settings;
    }
    InputState(const InputState&) = delete;
    InputState& operator=(const InputState&) = delete;
    ~InputState()
    {
        if (terminal_)
            ::tcsetattr(descriptor_, TCSANOW, &*terminal_);
        if (flags_ >= 0)
            ::fcntl(descriptor_, F_SETFL, flags_);
    }

    void setEcho(bool echo) const
    {
        // Changes start from the saved settings, so `true` brings back the echo as it was found
        // and does not force it on.
        if (!terminal_)
            return;
        termios settings = *terminal_;
        if (!echo)
            settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(descriptor_, TCSANOW, &settings);
    }

private:
    int descriptor_;
    int flags_;
    std::optional<termios> terminal_;
};

// Hands on every whole line in `buffer`, leaving the rest there.
void takeLines(std::string& buffer, const Line& line)
{
    // "ab\r\ncd" hands on "ab" and leaves "cd" for the next read to complete.
    for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
        std::string text = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        line(std::move(text));
    }
}

void readPlainly(int descriptor, const Line& line)
{
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const auto count = ::read(descriptor, chunk, sizeof chunk);
        // A signal interrupted the read before data came, which is not the end of input.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        buffer.append(chunk, static_cast<std::size_t>(count));
        takeLines(buffer, line);
    }
    if (!buffer.empty())
        line(std::move(buffer));
}

} // namespace

asio::awaitable<void> read(Platform::Strand main, int descriptor, std::function<bool()> secretNext, Line line)
{
    assert(main.running_in_this_thread());
    // The stream closes its descriptor, so it gets a duplicate and the caller's stays open.
    Platform::UniqueFd own(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    if (!own)
        co_return;
    // Declared before `input`, so the settings are saved before the stream changes them and
    // restored after it is gone.
    const InputState state(descriptor);
    asio::posix::stream_descriptor input(main);
    boost::system::error_code error;
    input.assign(own.get(), error);
    if (error) {
        readPlainly(own.get(), line);
        co_return;
    }
    // The stream owns the duplicate from here; without the release it would be closed twice.
    own.release();
    std::string buffer;
    for (;;) {
        state.setEcho(!secretNext());
        const auto [readError, count] = co_await asio::async_read_until(input, asio::dynamic_buffer(buffer), '\n', Platform::noThrow);
        // Comes before the error check, since a read that fails at the end of input may still have
        // left data.
        takeLines(buffer, line);
        if (readError)
            break;
    }
    if (!buffer.empty())
        line(std::move(buffer));
}

} // namespace Ambrel::Program::ConsoleInput
