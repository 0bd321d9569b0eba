#pragma once
// What a command line will do, said as its effects for the card a held
// command waits on: the files it deletes, empties or writes over, the program
// it runs on every name another lists, and the programs whose effect cannot
// be known, named as such. The line is read as sh would split it, loosely:
// what the words leave to the shell as it runs is named as only known then.
// This tells; it never decides what runs (read_only.hpp does).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::daemon {

// "It deletes `build` and everything in it." and the like, or none when
// every program on the line only reads. `home` is what "~" and $HOME stand for.
[[nodiscard]] std::optional<std::string> what_it_does(std::string_view command,
                                                      const std::optional<std::filesystem::path>& home);

} // namespace tallowin::daemon
