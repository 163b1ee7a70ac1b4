#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace Ambrel::Program {

// The lines of the program's standard input, for the console.
namespace ConsoleInput {

using Line = std::function<void(std::string line)>;

// Reads `descriptor` (not owned; its state is put back at the end) line by line until its end,
// and hands each line without its line end to `line`, on `main`. Before each line `secretNext`
// tells whether it is a secret, which a terminal then does not echo. A last line without a line
// end is handed on too. Descriptors the event loop cannot wait on (files, /dev/null) are read
// as they are.
asio::awaitable<void> read(Platform::Strand main, int descriptor, std::function<bool()> secretNext, Line line);

} // namespace ConsoleInput

} // namespace Ambrel::Program
