// The built-in machine's apps and services: `open clock` draws its frames in
// the console until Ctrl+C or its own end gives the prompt back, and
// `svc notes` answers the machine's page under /svc/notes.
#include "machines/builtin/tests/builtin_machine.hpp"

#include "zemlar-workload/logging.hpp"

#include "base/log.hpp"
#include "base/sha256.hpp"

#include <chrono>
#include <mutex>
#include <thread>

namespace tallowin::machines::builtin {
namespace {

using namespace testing_machine;

// What the machine wrote to this computer's log while it lives, each
// record after its target.
class MachineLog {
  public:
    MachineLog()
        : m_id(base::log::add_listener([this](base::log::Level, std::string_view target, std::string_view text) {
              // Records may arrive from another thread while the test reads, so each access to the
              // lines takes the lock.
              std::lock_guard held(m_lock);
              m_lines.push_back(std::string(target) + " " + std::string(text));
          })) {}
    // The listener holds a pointer to this object, so it is removed before the lock and the lines
    // are destroyed.
    ~MachineLog() { base::log::remove_listener(m_id); }
    // A copy would carry the same listener id and remove it a second time, while the listener
    // still wrote to the first object.
    MachineLog(const MachineLog&) = delete;
    MachineLog& operator=(const MachineLog&) = delete;

    // Matches part of "target text", so a search may cover the message alone or start with the
    // target.
    bool has(std::string_view part) {
        std::lock_guard held(m_lock);
        return std::ranges::any_of(m_lines, [&](const std::string& line) { return line.find(part) != line.npos; });
    }
    std::string all() {
        std::lock_guard held(m_lock);
        std::string out;
        for (const auto& line : m_lines)
            out += line + "\n";
        return out;
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    // Declared last on purpose: its initializer registers the listener, and by then the lock and
    // the lines it uses already exist.
    int m_id;
};

// Carriage return, then the terminal code that erases to the end of the line: each frame is drawn
// over the one before it.
constexpr std::string_view kFrame = "\r\x1b[Kframe ";

// The count of the last frame the clock drew in `shown`; 0 when it drew none.
uint64_t last_frame(std::string_view shown) {
    // Searches from the end, because one output may hold several frames. With "frame 12  20" after
    // the last mark, the digits build 1, then 12, and stop at the space.
    const auto at = shown.rfind(kFrame);
    if (at == shown.npos) return 0;
    uint64_t n = 0;
    for (size_t i = at + kFrame.size(); i < shown.size() && shown[i] >= '0' && shown[i] <= '9'; ++i)
        n = n * 10 + uint64_t(shown[i] - '0');
    return n;
}

// Follows the console as it changes hands: the app takes it, Ctrl+C returns it, and a second run
// ends by itself with q.
TEST_F(BuiltinMachine, AnAppHasTheConsoleUntilCtrlCOrItsOwnEndGivesThePromptBack) {
    std::string shown = exchange("open clock\r");
    // The time this computer's clock reads, not the clock's zero.
    EXPECT_TRUE(shown.starts_with("open clock\r\nclock: q ends it\r\n" + std::string(kFrame) + "1  20")) << shown;
    EXPECT_FALSE(shown.ends_with(kPrompt)) << "the app has the console";
    EXPECT_EQ(last_wake, 1000u) << "the clock asks for its next frame in a second";
    EXPECT_NE(shown.find("  open 0 s"), shown.npos) << shown;

    // Later counts are compared with this one, so the checks say that each exchange draws exactly
    // one more frame.
    const uint64_t first = last_frame(shown);
    shown = exchange("");
    EXPECT_EQ(last_frame(shown), first + 1) << shown;
    shown = exchange("x");
    EXPECT_EQ(last_frame(shown), first + 2) << "a key is a tick of its own: " << shown;

    // Ctrl+C closes it; what is typed after it is the shell's.
    MachineLog log;
    // The literal is split because a hex escape takes every hex digit that follows: joined, the
    // "ec" of echo would become part of \x03.
    EXPECT_EQ(exchange("\x03" "echo back\r"), "^C\r\n" + std::string(kPrompt) + "echo back\r\nback\r\n" +
                                                   std::string(kPrompt));
    // The three frames are the opening one, the one from the empty exchange and the one drawn for
    // "x".
    EXPECT_TRUE(log.has("clock: closed by Ctrl+C after 3 frames in ")) << log.all();
    EXPECT_EQ(last_wake, UINT64_MAX) << "no app asks for frames any more";

    // The app's own end: q.
    shown = exchange("open /usr/apps/clock\r");
    // Opening by path works like opening by name, and the new run counts from 1 again.
    EXPECT_NE(shown.find(std::string(kFrame) + "1  "), std::string::npos) << shown;
    EXPECT_TRUE(exchange("q").ends_with("\r\n" + std::string(kPrompt)));
    // Two frames, not one: the key q is a tick as well, so a frame is counted before the app ends.
    EXPECT_TRUE(log.has("clock: ended with status 0 after 2 frames in ")) << log.all();
    EXPECT_EQ(run("echo after"), "after\r\n");

    // `open` reads its argument in three ways: a bare name is looked up in /usr/apps, a path is
    // used as given, and 64 hex digits are taken as a digest. Each has its own refusal.
    const std::pair<std::string, std::string> refused[] = {
        {"open", "open: name an app of /usr/apps, a path or a digest\r\n"},
        {"open nosuch", "open: there is no program at /usr/apps/nosuch\r\n"},
        {"open /usr/bin/echo", "open: /usr/bin/echo is a program, not an app\r\n"},
        {"open " + std::string(64, 'a'),
         "open: no component " + std::string(64, 'a') + " is served by this run\r\n"},
    };
    for (const auto& [line, said] : refused)
        EXPECT_EQ(run(line), said) << line;
}

TEST_F(BuiltinMachine, AnAppReadsHowLongItHasRunOnThisComputersClock) {
    std::string shown = exchange("open clock\r");
    // Polls every 50 ms and stops as soon as the second has passed; the 30 seconds only bound the
    // wait on a slow computer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shown.find("  open 1 s") == shown.npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = exchange("");
    }
    EXPECT_NE(shown.find("  open 1 s"), shown.npos) << "a second later the app's clock has moved: " << shown;
    EXPECT_EQ(exchange("q").substr(0, 2), "\r\n");
}

TEST_F(BuiltinMachine, AnAppThisComputerServesOpensByTheDigestOnItsCard) {
    // The placeholder can't equal a digest, so if the clock were no longer served, the checks
    // below would fail with a text that says why.
    std::string digest = "<clock is not served>";
    // The digest is worked out from the image bytes, not read from the card, so the comparison
    // with `cards` also proves that the card names this image.
    for (const Program& p : served_programs())
        if (p.name == "clock") digest = base::hex(base::sha256(p.image));
    const std::string cards = run("cards");
    EXPECT_TRUE(cards.starts_with("clock " + digest + "\r\n  vortel-app-loop, signed by local-1\r\nhello ")) << cards;
    MachineLog log;
    std::string shown = exchange("open " + digest + "\r");
    EXPECT_NE(shown.find("clock: q ends it\r\n" + std::string(kFrame) + "1  "), shown.npos) << shown;
    EXPECT_FALSE(shown.ends_with(kPrompt)) << "the app has the console";
    EXPECT_EQ(exchange("\x03"), "^C\r\n" + std::string(kPrompt));
    EXPECT_TRUE(log.has("clock: closed by Ctrl+C after 1 frames in ")) << "it goes by its card's name: " << log.all();

    // One that does not verify, listed first, leaves the digest to the card that does.
    ASSERT_TRUE(put("/usr/bin/aclock", forged(card_at("/usr/bin/clock"))));
    // The forged card must come first in the list and name the same digest. Otherwise the next
    // open would find the good card straight away and prove nothing about passing over a bad one.
    ASSERT_TRUE(run("cards").starts_with("aclock " + digest + "\r\n")) << run("cards");
    shown = exchange("open " + digest + "\r");
    EXPECT_NE(shown.find("clock: q ends it\r\n"), shown.npos) << shown;
    EXPECT_EQ(exchange("\x03"), "^C\r\n" + std::string(kPrompt));
    // A card whose signature does not verify opens nothing.
    ASSERT_TRUE(put("/usr/bin/clock", forged(card_at("/usr/bin/clock"))));
    // Now both cards for the digest are forged, so the refusal is about the signature and not
    // about an unknown component.
    EXPECT_EQ(run("open " + digest), "open: the app's signature does not verify under \"local-1\"\r\n");
}

// The steps build on each other: the notes, the service's log and the host's log all hold what
// earlier lines did. The listener is in place before the service starts, so it also catches the
// boot record.
TEST_F(BuiltinMachine, AServiceAnswersThePageUnderItsNameAndLogsWhatItDid) {
    MachineLog log;
    EXPECT_EQ(run("svc"), "no service runs; svc <name> starts one of /srv\r\n");
    EXPECT_EQ(run("svc notes"), "notes runs; its page is /svc/notes\r\n");
    EXPECT_EQ(run("svc notes"), "svc: notes runs already\r\n");
    EXPECT_EQ(run("svc"), "notes runs; its page is /svc/notes\r\n");
    EXPECT_GT(last_wake, 0u);
    EXPECT_LE(last_wake, 30'000u) << "the machine wakes for the service's next tick";

    struct Case {
        std::string method, path, body;
        int status;
        std::string answer;
    };
    // Run in this order on one service: the first GET finds nothing, the POST adds a note, and the
    // blank one is refused without adding another. A trailing slash or a query doesn't change the
    // page, and an unknown service is answered by the machine itself.
    const Case cases[] = {
        {"GET", "/svc/notes", "", 200, "no notes yet\n"},
        {"POST", "/svc/notes", "buy milk", 201, "noted\n"},
        {"POST", "/svc/notes/", "\r\n", 400, "a note needs some text\n"},
        {"GET", "/svc/notes/?fresh=1", "", 200, "buy milk\n"},
        {"GET", "/svc/notes?fresh=1", "", 200, "buy milk\n"},
        {"GET", "/svc/notes/x", "", 404, "not found\n"},
        {"GET", "/svc/nope", "", 404, "no service nope runs on this machine\n"},
    };
    for (const auto& c : cases) {
        const auto answer = page(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(text_of(answer.body), c.answer) << c.method << " " << c.path;
    }
    EXPECT_EQ(page("GET", "/").status, 200) << "the machine's own page is still its own";
    EXPECT_EQ(run("cat notes.txt"), "buy milk\r\n") << "the service keeps its notes in /home";

    // The service sees paths without their /svc/notes prefix, hence "GET /". The 8 is the length
    // of "buy milk". The requests answered with 400 and 404 leave no line.
    const std::string logged = "up with notes: 0\r\ntick 1, notes: 0\r\nGET / answered notes: 0\r\n"
                               "POST / kept a note of bytes: 8\r\nGET / answered notes: 1\r\nGET / answered notes: 1\r\n";
    EXPECT_EQ(run("svc log notes"), logged);
    // Reading the log uses it up: a second call shows only what was added since the first.
    EXPECT_EQ(run("svc log notes"), "notes logged nothing new\r\n");
    EXPECT_EQ(run("svc log nope"), "svc: no service nope runs\r\n");
    // The host's log has the same messages with fields added. Boot and request records name their
    // phase; the tick has only the service.
    for (std::string_view line : {"up with notes: 0 service=notes phase=boot", "tick 1, notes: 0 service=notes",
                                  "POST / kept a note of bytes: 8 service=notes phase=request"})
        EXPECT_TRUE(log.has(line)) << line << " in\n" << log.all();

    EXPECT_EQ(run("svc nosuch"), "svc: there is no program at /srv/nosuch\r\n");
}

TEST_F(BuiltinMachine, ANoteTheServiceCouldNotKeepIsAWarningInThisComputersLog) {
    MachineLog log;
    EXPECT_EQ(run("svc notes"), "notes runs; its page is /svc/notes\r\n");
    // A directory now sits where the service keeps its file, so writing the note must fail while
    // the service itself goes on running.
    EXPECT_EQ(run("mkdir notes.txt"), "");
    const auto answer = page("POST", "/svc/notes", "buy milk");
    EXPECT_EQ(answer.status, 500);
    // The answer is kept because its reason is looked for in both logs. It ends in a line feed
    // that the log records lack, so the last character is cut off below.
    const std::string said = text_of(answer.body);
    ASSERT_TRUE(said.starts_with("the note was not kept: ")) << said;
    // Through the guest log, under its target and escaped, once.
    const std::string warned = std::string(logging::kGuestTarget) + " " + said.substr(0, said.size() - 1);
    EXPECT_TRUE(log.has(warned)) << warned << " in\n" << log.all();
    const std::string own = run("svc log notes");
    EXPECT_NE(own.find(said.substr(0, said.size() - 1) + "\r\n"), own.npos) << "and on the service's own log: " << own;
}

} // namespace
} // namespace tallowin::machines::builtin
