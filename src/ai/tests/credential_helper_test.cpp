/*
 * Checks the credential helper runner with real child processes: words passed unchanged, both
 * output streams and the exit code returned, and a clear message when the program is missing or
 * too slow.
 */
#include "ai/credential_helper.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace tallowin::ai {
namespace {

namespace aws = ::halvane::aws;

// Turns the runner's callback into a blocking call. The final get() waits for the callback, so the
// promise it refers to is still alive when the result arrives.
std::expected<aws::HelperOutput, std::string> run(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    std::promise<std::expected<aws::HelperOutput, std::string>> result;
    auto future = result.get_future();
    credential_helper_runner()(std::move(argv), limit, [&result](auto r) { result.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

TEST(CredentialHelper, RunsTheProgramWithItsWordsAndNoShell) {
    testing_support::TempDir dir("cred-helper");
    // Prints its arguments one per line, so a word a shell would split shows whole.
    auto script = dir.write("helper", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\necho oops >&2\nexit 3\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto r = run({script.string(), "dev team", "$HOME", "a;b"}, std::chrono::seconds(30));
    // An exit code of 3 is still a result; errors are kept for programs that did not start or
    // finish.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "dev team\n$HOME\na;b\n");
    EXPECT_EQ(r->err, "oops\n");
    EXPECT_EQ(r->exit_code, 3u);
}

TEST(CredentialHelper, MissingOrSlowProgramsAreErrors) {
    auto missing = run({"tallowin-no-such-credential-helper"}, std::chrono::seconds(30));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "`tallowin-no-such-credential-helper` is not installed (or not on PATH)");
    // The sleep far exceeds the limit of one second, so only the runner's stop can end it in time.
    auto slow = run({"sleep", "30"}, std::chrono::seconds(1));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), "`sleep` did not finish within 1s and was stopped");
}

} // namespace
} // namespace tallowin::ai
