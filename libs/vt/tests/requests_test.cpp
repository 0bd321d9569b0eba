// Which endings of output are questions the terminal answers.
#include <string_view>

#include <gtest/gtest.h>

#include "vt/requests.hpp"
#include "vt/terminal.hpp"

namespace vt {
namespace {

// Checks `ends_with_request` from both sides. A table of endings fixes which ones count as
// requests, including near misses such as a sequence cut short or followed by text. The second
// test then feeds request endings to a real `Terminal` and looks for a `Reply` among its events,
// which ties the predicate to what the terminal does.
struct RequestCase {
    const char* name;
    std::string_view bytes;
    bool request;
};

TEST(Requests, EndingsThatWaitForAnAnswer) {
    const RequestCase cases[] = {
        {"cursor position", "\x1b[6n", true},
        {"cursor position after a flood", "lines\r\nof text\x1b[6n", true},
        {"cursor position, DEC form", "\x1b[?6n", true},
        {"status", "\x1b[5n", true},
        {"primary attributes", "\x1b[c", true},
        {"primary attributes with its zero", "\x1b[0c", true},
        {"secondary attributes", "\x1b[>c", true},
        {"a mode's state", "\x1b[?2026$p", true},
        {"an ANSI mode's state", "\x1b[4$p", true},
        {"identify", "\x1b" "Z", true},
        {"nothing", "", false},
        {"plain text ending in n", "done in", false},
        {"a colour", "\x1b[31m", false},
        {"a soft reset", "\x1b[!p", false},
        {"a request cut short", "\x1b[6", false},
        {"a request with text after it", "\x1b[6nx", false},
        {"no introducer", "[6n", false},
        {"an introducer without its escape", "x[6n", false},
        {"only the final byte", "n", false},
    };
    // EXPECT rather than ASSERT, so one wrong case does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(ends_with_request(c.bytes), c.request) << c.name;
}

// Every ending taken for a request is one the terminal answers, so output held
// back for gathering is never output that waits for nothing.
TEST(Requests, TheTerminalAnswersEachOne) {
    for (const std::string_view request : {"\x1b[6n", "\x1b[?6n", "\x1b[5n", "\x1b[c", "\x1b[0c", "\x1b[>c",
                                           "\x1b[?2026$p", "\x1b[4$p", "\x1b" "Z"}) {
        // `substr(1)` drops the escape byte, which would garble the failure message.
        ASSERT_TRUE(ends_with_request(request)) << request.substr(1);
        // A fresh terminal for each request, so a reply to an earlier one cannot count for this
        // one.
        Terminal t(Config{.cols = 20, .rows = 5});
        t.feed(request);
        bool answered = false;
        for (const Event& e : t.take_events()) answered = answered || std::holds_alternative<Reply>(e);
        EXPECT_TRUE(answered) << request.substr(1);
    }
}

} // namespace
} // namespace vt
