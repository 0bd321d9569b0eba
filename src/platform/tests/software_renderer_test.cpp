/*
 * Runs limit_software_renderer_threads over a table of earlier LP_NUM_THREADS values and reads the
 * variable back: a value already set, even an empty one, must survive, and otherwise the limit is
 * capped at the core count.
 */
#include "platform/software_renderer.hpp"

#include "platform/tests/support.hpp"

#include <thread>

namespace tallowin::platform {
namespace {

using testing::EnvVar;

TEST(SoftwareRenderer, LimitsThreadsUnlessTheUserChose) {
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    struct Case {
        std::optional<std::string> user;
        unsigned threads;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, 0, "0"},
        {std::nullopt, 2, std::to_string(std::min(2u, cores))},
        {std::nullopt, 1000, std::to_string(cores)},
        {"16", 2, "16"},
        {"", 2, ""},
    };
    for (const auto& c : cases) {
        EnvVar env("LP_NUM_THREADS", c.user);
        limit_software_renderer_threads(c.threads);
        const char* value = std::getenv("LP_NUM_THREADS");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value), c.expected) << "user value: " << c.user.value_or("(unset)");
    }
}

} // namespace
} // namespace tallowin::platform
