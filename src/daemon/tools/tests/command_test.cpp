#include "daemon/tools/command.hpp"

#include "daemon/tests/support.hpp"
#include "daemon/turn/tests/scripted_client.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;
using namespace std::chrono;

namespace {

CommandRequest request(std::string command) {
    CommandRequest r;
    r.command = std::move(command);
    r.timeout_secs = 30;
    r.cwd = "/tmp";
    return r;
}

// The text between a heading line and the next heading (or the end).
std::string section(const std::string& report, std::string_view heading) {
    const auto at = report.find(std::string(heading) + "\n");
    if (at == std::string::npos) return "<no " + std::string(heading) + ">";
    const auto from = at + heading.size() + 1;
    const auto next = report.find("=== ", from);
    return report.substr(from, next == std::string::npos ? std::string::npos : next - from);
}

std::string second_line(const std::string& report) {
    const auto a = report.find('\n');
    return report.substr(a + 1, report.find('\n', a + 1) - a - 1);
}

TEST(TerminalTool, ReportsBothStreams) {
    auto r = request("printf 'out'; printf 'err\\n' >&2; exit 3");
    r.purpose = "probe";
    auto outcome = run_command(r);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.text.starts_with("⌬ printf 'out'; printf 'err\\n' >&2; exit 3  (probe)\ncwd: /tmp · exit 3 · "
                                         "duration "))
        << outcome.text;
    EXPECT_EQ(section(outcome.text, "=== STDOUT ==="), "out\n");
    EXPECT_EQ(section(outcome.text, "=== STDERR ==="), "err\n");

    auto quiet = run_command(request("true"));
    EXPECT_TRUE(quiet.ok);
    EXPECT_EQ(section(quiet.text, "=== STDOUT ==="), "(empty)\n");
    EXPECT_EQ(section(quiet.text, "=== STDERR ==="), "(empty)\n");

    auto env = request("printf '%s' \"$GREETING\"; cat");
    env.env = {{"GREETING", "hi "}};
    env.stdin_text = "from stdin";
    EXPECT_EQ(section(run_command(env).text, "=== STDOUT ==="), "hi from stdin\n");

    EXPECT_EQ(run_command(request("   ")), (ToolOutcome{"terminal: empty command", false}));
    auto bad_dir = request("true");
    bad_dir.cwd = "/no/such/folder";
    EXPECT_TRUE(run_command(bad_dir).text.starts_with("terminal: spawn failed: ")) << run_command(bad_dir).text;
}

// A command's `cd` goes where its words say, whatever CDPATH the program was
// started with: the check that it only reads follows the same folders.
TEST(TerminalTool, CdIgnoresTheSearchListOfFolders) {
    testing_support::TempDir dir("cdpath");
    std::filesystem::create_directories(dir.path() / "elsewhere" / "sub");
    std::filesystem::create_directories(dir.path() / "here");
    test_support::EnvVar cdpath{"CDPATH", (dir.path() / "elsewhere").string()};
    auto r = request("cd sub && pwd");
    r.cwd = (dir.path() / "here").string();
    const auto outcome = run_command(r);
    EXPECT_FALSE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text.find("elsewhere"), std::string::npos) << outcome.text;
}

TEST(TerminalTool, CapsEachStream) {
    auto big = run_command(request("head -c 70000 /dev/zero | tr '\\0' 'x'"));
    EXPECT_TRUE(big.ok);
    EXPECT_NE(second_line(big.text).find(" · stdout truncated"), std::string::npos) << second_line(big.text);
    EXPECT_EQ(section(big.text, "=== STDOUT ==="), std::string(65536, 'x') + "\n");
}

TEST(TerminalTool, DeadlineStopsTheWholeGroup) {
    // The background sleep keeps the output pipe open after the shell is gone.
    auto r = request("sleep 5 & sleep 5");
    r.timeout_secs = 1;
    const auto start = steady_clock::now();
    auto outcome = run_command(r);
    const auto took = steady_clock::now() - start;
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(second_line(outcome.text).find(" · killed · timed out after 1s · "), std::string::npos) << outcome.text;
    EXPECT_LT(took, seconds(4));

    auto zero = request("sleep 3");
    zero.timeout_secs = 0;
    EXPECT_NE(run_command(zero).text.find("timed out after 1s"), std::string::npos);

    // A command that never reads a large input still ends at the deadline.
    auto stuck = request("sleep 5");
    stuck.timeout_secs = 1;
    stuck.stdin_text = std::string(1 << 20, 'i');
    EXPECT_NE(run_command(stuck).text.find("timed out after 1s"), std::string::npos);
}

// How a real command ended, in the words its chat head uses.
TEST(TerminalTool, SaysHowTheCommandEnded) {
    struct Case {
        std::string command;
        std::uint64_t timeout_secs;
        std::string ended;
        bool ok = false;
    };
    const std::vector<Case> cases{
        {"true", 30, "done", true},
        {"exit 3", 30, "failed (exit 3)"},
        {"exit 255", 30, "failed (exit 255)"},
        // The shell running the line is killed itself.
        {"kill -9 $$", 30, "killed by SIGKILL"},
        {"kill -TERM $$", 30, "killed by SIGTERM"},
        // A program the line ran was killed, as its shell tells it.
        {"sh -c 'kill -9 $$'", 30, "killed by SIGKILL (exit 137)"},
        {"sleep 20", 1, "stopped after its limit"},
        // The shell is gone, but what it left running holds its output.
        {"sleep 20 & echo started", 1, "stopped after its limit"},
    };
    for (const auto& c : cases) {
        auto r = request(c.command);
        r.timeout_secs = c.timeout_secs;
        const auto outcome = run_command(r);
        EXPECT_EQ(outcome.ended, c.ended) << c.command << ": " << outcome.text;
        EXPECT_EQ(outcome.ok, c.ok) << c.command;
    }
    EXPECT_NE(second_line(run_command(request("kill -9 $$")).text).find(" · exit 137 · "), std::string::npos)
        << "the status line keeps the shell's number";
    EXPECT_EQ(ended_words({std::nullopt, 0, false}), "ended in a way that could not be read");
    EXPECT_EQ(ended_words({std::uint32_t{168}, 0, false}), "failed (exit 168)") << "no signal the system names";
    EXPECT_EQ(run_shell("kill -9 $$", "/tmp", std::nullopt).ended, "killed by SIGKILL");
}

// One head for a command wherever it ran from.
TEST(TerminalTool, TheHeadSaysHowItEnded) {
    EXPECT_EQ(command_head("$ make", {"", true, false, false, "done"}), "✦ $ make — done");
    EXPECT_EQ(command_head("$ make", {"", false, false, false, "killed by SIGKILL"}), "✗ $ make — killed by SIGKILL");
    EXPECT_EQ(command_head("$ make", {"terminal: refused", false, false, true}), "✗ $ make — refused");
    EXPECT_EQ(command_head("$ make", {"terminal: spawn failed: x", false}), "✗ $ make — failed");
}

TEST(TerminalTool, DecodeOutput) {
    EXPECT_EQ(decode_output("a\r\nb\rc", true).text, "a\nbc");
    EXPECT_EQ(decode_output("a\r\nb\rc", false).text, "a\r\nb\rc");
    EXPECT_EQ(decode_output("\x1b[31mred\x1b[0m", false).text, "\x1b[31mred\x1b[0m");
    EXPECT_EQ(decode_output("\xff!", false).text, "\xEF\xBF\xBD!");
    EXPECT_FALSE(decode_output(std::string(65536, 'a'), false).truncated);
    EXPECT_TRUE(decode_output(std::string(65537, 'a'), false).truncated);
}

// What the model reads of a command's output once escape sequences go.
TEST(TerminalTool, DecodeOutputDropsEachEscapeSequenceWhole) {
    struct Case {
        std::string_view bytes;
        std::string_view seen;
    };
    const Case cases[] = {
        {"\x1b[1;31mred\x1b[0m plain", "red plain"},
        {"a\x1b[31\r\nb", "a\nb"},                            // a control inside ends it and is kept
        {"\x1b]0;title\x07ok", "ok"},                         // OSC ended by BEL
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"}, // and by ESC backslash
        {"\x1b]0;never ended", ""},
        {"\u009B1mbold", "bold"},           // CSI as one character
        {"\u009D0;t\u009Cafter", "after"},  // OSC and ST as one character each
        {"\x1bP1$r0m\x1b\\after", "after"}, // DCS: its words are no output
        {"\x1b(Bx\x1b)0y", "xy"},           // charset selections
        {"\0337saved\0338", "saved"},
        {"\x1b\u2014dash", "\u2014dash"}, // a lone ESC leaves the character after it whole
        {"end\x1b", "end"},
        {"\r\x1b[2Kline\r\n", "line\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_output(c.bytes, true).text, c.seen) << ::testing::PrintToString(c.bytes);
}

TEST(TerminalTool, RefusalsWithoutAGate) {
    EXPECT_EQ(run_command(request("RM -RF /")),
              (ToolOutcome{"terminal: refused — matches destructive pattern `rm -rf /`", false, false, true}));
    auto piped = request("sh");
    piped.stdin_text = "rm -rf ~";
    EXPECT_EQ(run_command(piped).text, "terminal: refused — matches destructive pattern `rm -rf ~`");
    auto data = request("wc -c");
    data.shell = "python3";
    data.stdin_text = "rm -rf ~";
    EXPECT_EQ(destructive_refusal("terminal", data, {}), std::nullopt);
}

TEST(TerminalTool, RefusalWithAGate) {
    DestructiveGate::Settings s; // no model: an unjudged self-effect is not run
    DestructiveGate gate(s);
    auto outcome = run_command(request("make"), {&gate, Requester::SelfEffect});
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.refused);
    EXPECT_EQ(outcome.text, "terminal: refused — nobody asked for it and nothing could judge it (no model verdict, "
                            "no pattern matched) (source: substring, confidence 0.50)");
    EXPECT_EQ(outcome.text.find("approval"), std::string::npos) << "no button waits for it";
}

TEST(TerminalTool, AHiddenSelfEffectWaitsWhateverTheModelSays) {
    testing_support::TempDir dir("gate-hidden");
    auto model = std::make_shared<tallowin::daemon::testing::ScriptedClient>("g");
    for (int i = 0; i < 4; ++i) model->say(R"({"destructive": false, "confidence": 0.9, "reason": "prints"})");
    DestructiveGate::Settings s;
    s.client = model;
    DestructiveGate gate(s);
    // The words that would run are base64 of "touch made".
    auto hidden = request("echo dG91Y2ggbWFkZQ== | base64 -d | sh");
    hidden.cwd = dir.path().string();
    auto held = run_command(hidden, {&gate, Requester::SelfEffect});
    EXPECT_FALSE(held.ok);
    EXPECT_EQ(held.text, "terminal: refused — it hides the words it runs (text piped into a shell), so only you may "
                         "run it (source: substring, confidence 0.95)");
    EXPECT_FALSE(std::filesystem::exists(dir / "made")) << "nothing ran";

    EXPECT_TRUE(run_command(hidden, {&gate, Requester::Operator}).ok) << "the user's click runs it";
    EXPECT_TRUE(std::filesystem::exists(dir / "made"));
}

TEST(ShellTool, CombinedOutput) {
    EXPECT_EQ(run_shell("echo oops >&2", "/tmp", std::nullopt), (ToolOutcome{"$ echo oops >&2\ncwd: /tmp · exit 0\n---\n[stderr]\noops\n", true, false, false, "done"}));
    EXPECT_EQ(run_shell("printf a; printf b >&2", "/tmp", "why"),
              (ToolOutcome{"$ printf a; printf b >&2  (why)\ncwd: /tmp · exit 0\n---\na\n[stderr]\nb", true, false, false,
                           "done"}));
    EXPECT_EQ(run_shell("exit 2", "/tmp", ""), (ToolOutcome{"$ exit 2\ncwd: /tmp · exit 2\n(no output)", false, false, false, "failed (exit 2)"}));
    EXPECT_EQ(run_shell(" ", std::nullopt, std::nullopt), (ToolOutcome{"shell: empty command", false}));
    EXPECT_EQ(run_shell("sudo ls", "/tmp", std::nullopt).text, "shell: refused — matches destructive pattern `sudo `");
}

} // namespace
