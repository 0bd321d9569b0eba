/*
 * Tests the reading and writing of HTTP text without a connection. On the way in, HeadReader
 * collects raw lines up to the blank one under a size cap, and parse_request turns lines without
 * their endings into a head or an error text. On the way out, the writers supply the framing
 * headers themselves and drop the caller's. The remaining tests cover the cursor and wake headers
 * between server and machine, and the clipping and quoting used in messages. Error texts are
 * compared whole, so a change of wording fails here.
 */
#include "base/log.hpp"
#include "zemlar-workload/machine_http/wire.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace zemlar_workload::machine_http;

// A view without a copy: the text must outlive it. A temporary passed inside one call expression
// lives just long enough.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string outcome(std::vector<std::string> lines) {
    const auto head = http::parse_request(lines);
    return head ? std::string("parses") : head.error();
}

TEST(MachineHttpWire, RequestLinesAndHeaders) {
    // Has no colon and is longer than 40 characters, so its error message also shows the clipping.
    const std::string sixty(60, 'h');
    // The accepted rows mark how lenient parsing is: the version may be missing, several spaces
    // count as one, and bytes above 0x7f may stand in a target. A tab is allowed in a header value
    // but not in a target. Repeated content-length headers pass if they agree, and the twenty
    // nines fail because they do not fit in 64 bits.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"GET /"}, "parses"},
        {{"GET / HTTP/2"}, "\"HTTP/2\" is not an HTTP/1.x version"},
        {{"GET / HTTP/1.9"}, "parses"},
        {{"GET   /x    HTTP/1.1"}, "parses"},
        {{"GET / HTTP/1.1 extra"}, "the request line is not `METHOD target HTTP/1.1`"},
        {{"GET"}, "the request line is not `METHOD target HTTP/1.1`"},
        {{"G(T / HTTP/1.1"}, "the method is not a token"},
        {{"GET /a\tb HTTP/1.1"}, "the request target has a control character in it"},
        {{"GET /a\x7f HTTP/1.1"}, "the request target has a control character in it"},
        {{"GET /caf\xc3\xa9 HTTP/1.1"}, "parses"},
        {{"GET / HTTP/1.1", ":x"}, "\"\" is not a header name"},
        {{"GET / HTTP/1.1", "a\tb: x"}, "\"a\\tb\" is not a header name"},
        {{"GET / HTTP/1.1", sixty}, "\"" + std::string(40, 'h') + "…\" is not a header line"},
        {{"GET / HTTP/1.1", " folded: x"}, "a folded header line is not accepted"},
        {{"GET / HTTP/1.1", "x-a: b\x01"}, "the x-a header has a control character in it"},
        {{"GET / HTTP/1.1", "x-a: b\tc"}, "parses"},
        {{"GET / HTTP/1.1", "transfer-encoding: gzip, chunked"}, "only one `transfer-encoding: chunked` is accepted"},
        {{"GET / HTTP/1.1", "TRANSFER-ENCODING: CHUNKED"}, "parses"},
        {{"GET / HTTP/1.1", "transfer-encoding: chunked", "Transfer-Encoding: chunked"},
         "only one `transfer-encoding: chunked` is accepted"},
        {{"GET / HTTP/1.1", "content-length: +5"}, "parses"},
        {{"GET / HTTP/1.1", "content-length: 5", "content-length: 5"}, "parses"},
        {{"GET / HTTP/1.1", "content-length: 5", "content-length: 6"}, "two content-length headers disagree"},
        {{"GET / HTTP/1.1", "content-length: -1"}, "content-length \"-1\" is not a length"},
        {{"GET / HTTP/1.1", "content-length: 99999999999999999999"},
         "content-length \"99999999999999999999\" is not a length"},
        {{"GET / HTTP/1.1", "content-length: 3", "transfer-encoding: chunked"},
         "a request cannot carry both a content-length and a chunked body"},
    };
    for (const auto& [lines, expected] : cases) EXPECT_EQ(outcome(lines), expected) << lines.back();

    const auto head = http::parse_request({"GET /p?q=1 HTTP/1.1", "Host : x", "Transfer-Encoding: chunked"});
    ASSERT_TRUE(head);
    // Transfer-Encoding leaves the header list and survives only as the chunked flag; the space
    // before the colon is trimmed from the name.
    EXPECT_EQ(head->headers, (Headers{{"Host", "x"}}));
    EXPECT_TRUE(head->chunked);
    EXPECT_EQ(head->target, "/p?q=1");
    // The two lengths are compared as numbers, so "5" and "+5" agree, and both headers stay in the
    // list.
    const auto sized = http::parse_request({"POST / HTTP/1.1", "Content-Length: 5", "content-length: +5"});
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->content_length, 5U);
    EXPECT_EQ(sized->headers.size(), 2U);
}

TEST(MachineHttpWire, HeadsAreCappedAt64KiB) {
    const auto fill = [](std::size_t total) {
        // Request line, then header lines, then the blank line: `total` bytes.
        std::vector<std::string> raw{"GET / HTTP/1.1\r\n"};
        // Counts the 16 bytes of the request line and reserves 2 for the blank line, so 65536
        // leaves 65518 to fill: 65 lines of 1000 and one of 518.
        std::size_t used = raw[0].size() + 2;
        while (used < total) {
            const std::size_t line = std::min<std::size_t>(1000, total - used);
            // A header line needs two bytes for "x:" and two for its ending, so very short
            // remainders are filled with plain x instead. A remainder of 1 cannot be built, as
            // line - 2 would wrap around.
            raw.push_back(line < 5 ? std::string(line - 2, 'x') + "\r\n" : "x:" + std::string(line - 4, 'v') + "\r\n");
            used += line;
        }
        raw.emplace_back("\r\n");
        return raw;
    };
    for (const auto& [total, expected] : {std::pair{std::size_t{65536}, HeadReader::Step::done},
                                          std::pair{std::size_t{65537}, HeadReader::Step::too_large}}) {
        HeadReader reader;
        auto step = HeadReader::Step::more;
        std::size_t fed = 0;
        for (const auto& line : fill(total)) {
            fed += line.size();
            step = reader.push_line(line);
            if (step != HeadReader::Step::more) break;
        }
        // The decision must fall on the very last line. For 65537 the head stands at 65535 before
        // the blank line, whose two bytes take it past the cap.
        EXPECT_EQ(fed, total);
        EXPECT_EQ(step, expected) << total;
    }
    // A blank line before the request line is skipped rather than ending the head, and a bare
    // newline ends a line as well as a full line break does.
    HeadReader blank_first;
    EXPECT_EQ(blank_first.push_line("\r\n"), HeadReader::Step::more);
    EXPECT_EQ(blank_first.push_line("GET / HTTP/1.1\n"), HeadReader::Step::more);
    EXPECT_EQ(blank_first.push_line("\n"), HeadReader::Step::done);
    EXPECT_EQ(blank_first.lines(), (std::vector<std::string>{"GET / HTTP/1.1"}));
}

TEST(MachineHttpWire, AnswersAreFramedByTheWriter) {
    std::vector<std::string> warnings;
    std::mutex guard;
    // Filters by level and target so that warnings from elsewhere do not count. The callback
    // refers to locals of this test, so it has to be removed before they go out of scope.
    const int listener = base::log::add_listener([&](base::log::Level level, std::string_view target, std::string_view message) {
        if (level == base::log::Level::Warn && target == "obrixnet::machine_http") {
            const std::scoped_lock lock(guard);
            warnings.emplace_back(message);
        }
    });
    const Headers headers{{"content-type", "text/plain"}, {"content-length", "999"}, {"x-bad", "a\x01"},
                          {"x-tab", "a\tb"},               {"connection", "keep-alive"}, {"transfer-encoding", "chunked"}};
    EXPECT_EQ(http::write_response(200, headers, bytes_of("hi")),
              "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nx-tab: a\tb\r\ncontent-length: 2\r\nconnection: "
              "close\r\n\r\nhi");
    // This writer has no phrase for 504 and leaves it empty, but the space after the code stays.
    EXPECT_EQ(http::write_response(504, {}, {}), "HTTP/1.1 504 \r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    EXPECT_EQ(http::write_stream_head(200, headers, true),
              "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nx-tab: a\tb\r\ntransfer-encoding: chunked\r\nconnection: "
              "close\r\n\r\n");
    // With neither a length nor chunks, closing the connection is what marks the end of the body.
    EXPECT_EQ(http::write_stream_head(404, {}, false), "HTTP/1.1 404 Not Found\r\nconnection: close\r\n\r\n");
    // Removed ahead of the ASSERT below, which returns early on failure and would leave the
    // listener registered.
    base::log::remove_listener(listener);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.front().find("x-bad"), std::string::npos);

    // Chunk sizes are hexadecimal, so 26 bytes are announced as 1a.
    EXPECT_EQ(http::chunk(bytes_of(std::string(26, 'a'))), "1a\r\n" + std::string(26, 'a') + "\r\n");
    // An empty part must write nothing, because a zero-sized chunk means the end of the body.
    EXPECT_EQ(http::chunk({}), "");
    EXPECT_EQ(http::error_body(HttpError{HttpError::Kind::Bad, "x"}), "bad request: x\n");
    EXPECT_EQ(http::error_body(HttpError{HttpError::Kind::HeadTooLarge, {}}), "request headers are capped at 65536 bytes\n");
    EXPECT_EQ(http::error_body(HttpError{HttpError::Kind::Timeout, {}}), "the request did not arrive in time\n");
    EXPECT_EQ((http::wake_header({{"x-obrixnet-stream", "s"}}, "x-obrixnet-stream", 100)->second), std::chrono::milliseconds(1000));
}

TEST(MachineHttpWire, PendingAndStreamCursors) {
    // Gives the wait in milliseconds, or -1 when no cursor was found.
    const auto wait = [](std::string wake, std::uint64_t floor) {
        const auto found = http::wake_header({{"x-obrixnet-pending", "c1"}, {"X-Obrixnet-Wake-Ms", std::move(wake)}},
                                             "x-obrixnet-pending", floor);
        return found ? found->second.count() : -1;
    };
    // A readable wake time is kept between the floor and 60000, so 5 becomes 10 and 99999999
    // becomes 60000. One that cannot be read, such as "-3" or a blank, falls back to 1000.
    EXPECT_EQ(wait("5", 10), 10);
    EXPECT_EQ(wait("+250", 10), 250);
    EXPECT_EQ(wait("-3", 10), 1000);
    EXPECT_EQ(wait("99999999", 10), 60000);
    EXPECT_EQ(wait(" ", 100), 1000);
    EXPECT_EQ(http::wake_header({{"x-obrixnet-stream", "s"}}, "x-obrixnet-stream", 100)->second, std::chrono::milliseconds(1000));
    // The word that ends a stream is recognised in either case and yields no cursor, so there is
    // nothing to ask again with.
    EXPECT_FALSE(http::wake_header({{"x-obrixnet-stream", "END"}}, "x-obrixnet-stream", 100));
    // Only the first header of that name is looked at: it is empty, so the cursor in the second is
    // not used.
    EXPECT_FALSE(http::wake_header({{"x-obrixnet-pending", ""}, {"x-obrixnet-pending", "c"}}, "x-obrixnet-pending", 10));
    EXPECT_EQ((http::wake_header({{"x-obrixnet-stream", " next "}}, "x-obrixnet-stream", 100)->first), "next");

    Request first{"GET", "/p?x", {{"a", "1"}, {"x-obrixnet-since", "old"}, {"b", "2"}}, {1, 2, 3}};
    // The old cursor is dropped, the new one goes last, and the body is not sent a second time.
    const auto again = http::ask_again(first, "c2");
    EXPECT_EQ(again, (Request{"GET", "/p?x", {{"a", "1"}, {"b", "2"}, {"x-obrixnet-since", "c2"}}, {}}));

    Request browser{"GET", "/", {{"X-ObrixNet-Pending", "forged"}, {"accept", "*/*"}}, {}};
    // Removes a header the browser should not be able to supply, whatever its case, and then
    // announces which kinds of answer can be followed.
    http::mark_request(browser);
    EXPECT_EQ(browser.headers, (Headers{{"accept", "*/*"}, {"x-obrixnet-accepts", "pending, stream"}}));
}

TEST(MachineHttpWire, ClippingAndQuoting) {
    EXPECT_EQ(http::clip(std::string(40, 'a')), std::string(40, 'a'));
    // The limit counts bytes: é takes bytes 40 and 41, so a cut at 40 would split it. The cut
    // moves back to 39, and the whole letter is left out.
    EXPECT_EQ(http::clip(std::string(39, 'a') + "éz"), std::string(39, 'a') + "…");
    EXPECT_EQ(http::quoted("a\"b\\c\r\n\x01"), "\"a\\\"b\\\\c\\r\\n\\u{1}\"");
}

} // namespace
