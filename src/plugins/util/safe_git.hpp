#pragma once
// A git the app runs on its own must not start a program that the repository
// names: its config chooses an fsmonitor, an external diff, filters, textconv
// drivers, signature programs, a pager, ssh and credential helpers, and its
// hooks folder holds programs too. A repository's config comes with any
// project handed over as an archive or a copied tree, so none of it is
// trusted. These settings are passed in the environment, which git ranks
// above every config file, and they reach every git of a command line.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::plugins::util {

using GitEnvironment = std::vector<std::pair<std::string, std::string>>;

// The settings that git in `folder` reads and that name a program, as git
// lists them (lower case but for a driver's or a URL's own name, such as
// "filter.lfs.clean"); empty outside a repository or when git is missing.
// Listing them reads files only, but a folder on a hung mount must not hold
// the caller past `limit`.
[[nodiscard]] std::vector<std::string> program_settings(const std::filesystem::path& folder,
                                                        std::chrono::milliseconds limit = std::chrono::seconds(5));

// Whether a setting of that name makes git start a program.
[[nodiscard]] bool names_program(std::string_view setting);

// The environment for a git run in `folder`, or for a command line that may
// run git there: every setting that names a program turned off, hooks taken
// from an empty place, no transport, no prompt and no optional index write.
// A repository whose config names an external diff or a textconv driver then
// fails a diff rather than running it.
[[nodiscard]] GitEnvironment safe_git_env(const std::filesystem::path& folder,
                                          std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace tallowin::plugins::util
