/*
 * Types at a booted machine's console and compares the bytes that come back, from programs, cards
 * and workers to line editing, history and the machine's page. Each test gets a fixture of its
 * own, so a fresh disk and boot, but within a test the state carries over: files, the current
 * folder and the history left by one line are what the next one meets, so the order of the steps
 * matters. Checks on a command's output go through run(), which strips the echo and the expected
 * `prompt`; checks on the raw console bytes use exchange(), or machine->exchange() where a single
 * exchange matters.
 */
#include "machines/builtin/tests/builtin_machine.hpp"

namespace tallowin::machines::builtin {
namespace {

using namespace testing_machine;

TEST_F(BuiltinMachine, TheShellRunsTheProgramsOfTheDiskAndSaysHowEachEnded) {
    struct Case {
        std::string line;
        std::string shown;
    };
    // The rows build on each other and cannot be reordered freely: /home/a holds "hi\n" and then
    // "more\n", so wc counts 2 lines, 2 words and 3 + 5 = 8 bytes, and the later ls rows list what
    // cp, mv, rm and touch left. Output that does not end its line, as from echo -n, still has the
    // prompt start on a new one, hence "part\r\n".
    const Case cases[] = {
        {"echo hi > /home/a", ""},
        {"cat /home/a", "hi\r\n"},
        {"echo more >> /home/a", ""},
        {"cat a", "hi\r\nmore\r\n"},
        {"wc /home/a", "2 2 8 /home/a\r\n"},
        {"head -n 1 a", "hi\r\n"},
        {"ls /usr/bin", "cards\r\ncat\r\nclock\r\ncp\r\ndate\r\necho\r\nenv\r\nhead\r\nhello\r\ninstall\r\n"
                        "ls\r\nmkdir\r\nmv\r\npar-sum\r\nrm\r\nsecret\r\nspin\r\ntouch\r\nwc\r\n"},
        {"nosuch", "nosuch: no such program\r\n"},
        {"cat /nope", "cat: /nope: No such file or directory\r\nexit status 1\r\n"},
        {"/usr/bin/nope", "nope: there is no program at /usr/bin/nope\r\n"},
        {"/usr/bin/echo by path", "by path\r\n"},
        {"spin", "going\r\nspin: the program ran out of fuel\r\n"},
        {"mkdir /home/d", ""},
        {"cp a d", ""},
        {"mv /home/d/a /home/b", ""},
        {"ls", "a\r\nb\r\nd/\r\n"},
        {"rm b", ""},
        {"touch c", ""},
        {"cp a d/", ""},
        {"ls -d d c", "d/\r\nc\r\n"},
        {"ls d /home/c", "d:\r\na\r\n/home/c\r\n"},
        {"echo 'two  words' \"and more\"", "two  words and more\r\n"},
        {"echo -n part", "part\r\n"},
        {"env", "HOME=/home\r\nPWD=/home\r\n"},
        {"pwd", "/home\r\n"},
        {"cd /home/a", "cd: /home/a is not a folder\r\n"},
        {"cd /nope", "cd: /nope: No such file or directory\r\n"},
        {"exit", "The machine stays up; close its tile to leave it.\r\n"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.line), c.shown) << c.line;
    const std::string now = run("date");
    EXPECT_TRUE(now.starts_with("20") && now.ends_with(" UTC\r\n")) << "this computer's clock: " << now;

    // `prompt` is set before each cd because run() expects the output to end with the prompt the
    // command leaves behind. From /home, d/../d/. comes to /home/d; from there ../.. is the root;
    // a bare cd goes back to /home.
    prompt = "lab:/home/d$ ";
    EXPECT_EQ(run("cd d/../d/."), "");
    EXPECT_EQ(run("ls"), "a\r\n");
    prompt = "lab:/$ ";
    EXPECT_EQ(run("cd ../.."), "");
    prompt = "lab:/usr/bin$ ";
    EXPECT_EQ(run("cd usr/bin"), "");
    prompt = kPrompt;
    EXPECT_EQ(run("cd"), "");
}

// The digest `cards` lists for `name`.
std::string digest_listed(const std::string& cards, const std::string& name) {
    const auto at = cards.find(name + " ");
    // A missing name gives a sentence in angle brackets instead of a digest, so a caller's check
    // for hex digits fails and shows the whole list.
    if (at == std::string::npos) return "<" + name + " is not listed in " + cards + ">";
    // The digest is the 64 characters after the name and one space: for "hello " found at 0 it
    // starts at 6.
    return cards.substr(at + name.size() + 1, 64);
}

TEST_F(BuiltinMachine, HelloRunsFromItsCardAndByItsDigestAlike) {
    EXPECT_EQ(run("hello"), "hello, world\r\n");
    const std::string card = run("cat /usr/bin/hello");
    EXPECT_TRUE(card.starts_with("vortel-program 1\r\nname hello\r\nversion local\r\ndigest ")) << card;
    EXPECT_NE(card.find("\r\nkid local-1\r\n"), std::string::npos) << card;
    EXPECT_TRUE(card.ends_with("\r\nsummary served from this computer by obrixos (vortel-program)\r\n"
                               "world vortel-program\r\n"))
        << card;
    const std::string digest = digest_listed(run("cards"), "hello");
    ASSERT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
    // The same digest in capitals, which must find the same program.
    std::string shouted = digest;
    for (char& c : shouted) c = char(std::toupper(static_cast<unsigned char>(c)));

    // Well formed, 64 hex digits, but no program's digest. It is told apart from digest.substr(1),
    // which at 63 characters is not a digest at all.
    const std::string missing(64, 'a');
    struct Case {
        std::string line;
        std::string shown;
    };
    const Case cases[] = {
        {"run " + digest, "hello, world\r\n"},
        {"run " + digest + " lab", "hello, lab\r\n"},
        {"run " + shouted, "hello, world\r\n"},
        {"hello lab", "hello, lab\r\n"},
        {"run " + missing, "run: no component " + missing + " is served by this run\r\n"},
        {"run " + digest.substr(1), "run: \"" + digest.substr(1) + "\" is not a program digest\r\n"},
        {"run nope", "run: \"nope\" is not a program digest\r\n"},
        {"run", "run: give a program's digest; cards lists them\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.line), c.shown) << c.line;
}

TEST_F(BuiltinMachine, ACardWhoseSignatureDoesNotVerifyRunsNothingAndLeavesItsDigestToOneThatDoes) {
    // put() writes straight to the disk, past the shell. Only the signature differs from hello's
    // card, so both cards name the same digest.
    ASSERT_TRUE(put("/usr/bin/forged", forged(card_at("/usr/bin/hello"))));
    EXPECT_EQ(run("forged"), "forged: the program's signature does not verify under \"local-1\"\r\n");
    // Listed ahead of hello's own card, it does not stand in the way of the digest.
    const std::string cards = run("cards");
    const std::string digest = digest_listed(cards, "hello");
    // The next check means something only if the forged card is met first, so that order is made
    // sure of here.
    ASSERT_LT(cards.find("forged " + digest), cards.find("hello " + digest)) << cards;
    EXPECT_EQ(run("run " + digest + " lab"), "hello, lab\r\n");
    // Now both cards with this digest are forged, so no good one is left to run it from.
    ASSERT_TRUE(put("/usr/bin/hello", forged(card_at("/usr/bin/hello"))));
    EXPECT_EQ(run("run " + digest), "run: the program's signature does not verify under \"local-1\"\r\n");
}

TEST_F(BuiltinMachine, CardsSayWhatVouchesForEachProgram) {
    const std::string card = card_at("/usr/bin/hello");
    const std::string digest = digest_listed(run("cards"), "hello");
    // A publisher's claim, as a card installed from elsewhere may carry one.
    const std::string claimed = card + "publisher 6ba7b810-9dad-11d1-80b4-00c04fd430c8\nclaim catalog AAAA\n";
    std::string unsigned_card = card;
    const auto kid = unsigned_card.find("kid local-1\n");
    // "kid local-1\n" is 12 bytes; what replaces it keeps the line but names no key, which the
    // list shows as "signed by no key".
    unsigned_card.replace(kid, 12, "kid \n");
    ASSERT_TRUE(put("/home/claimed.card", claimed));
    ASSERT_TRUE(put("/home/bare.card", unsigned_card));
    EXPECT_EQ(run("install /home/claimed.card"), "installed /usr/bin/claimed; run it as claimed\r\n");
    EXPECT_EQ(run("install /home/bare.card"), "installed /usr/bin/bare; run it as bare\r\n");

    const std::string listed = run("cards");
    for (const std::string& entry : {"bare " + digest + "\r\n  vortel-program, signed by no key\r\n",
                                     "claimed " + digest +
                                         "\r\n  vortel-program, signed by local-1, claimed by "
                                         "6ba7b810-9dad-11d1-80b4-00c04fd430c8\r\n",
                                     "hello " + digest + "\r\n  vortel-program, signed by local-1\r\n"})
        EXPECT_NE(listed.find(entry), std::string::npos) << entry << "in\n" << listed;
    EXPECT_EQ(run("claimed you"), "hello, you\r\n");
}

TEST_F(BuiltinMachine, InstallPutsAnImageOrACardInUsrBinAndLeavesAProgramThereAlone) {
    struct Case {
        std::string line;
        std::string shown;
    };
    // The order matters: the first install of say.qv takes the name say, so the second is refused.
    // The name comes from the file's own, without .qv, unless a second argument gives one. /home/a
    // is no program either, yet the 'a b' row complains of the name, so the name is looked at
    // before the contents.
    const Case cases[] = {
        {"cp /usr/bin/echo /home/say.qv", ""},
        {"install /home/say.qv", "installed /usr/bin/say; run it as say\r\n"},
        {"say it", "it\r\n"},
        {"install /home/say.qv",
         "install: /usr/bin/say is there already; remove it first (rm /usr/bin/say)\r\nexit status 1\r\n"},
        {"install /usr/bin/hello greet", "installed /usr/bin/greet; run it as greet\r\n"},
        {"greet you", "hello, you\r\n"},
        {"echo text > /home/a", ""},
        {"install /home/a", "install: /home/a is neither a program image nor a program card\r\nexit status 1\r\n"},
        {"install /home/none", "install: /home/none: No such file or directory\r\nexit status 1\r\n"},
        {"install /home/a 'a b'", "install: \"a b\" is not a program name\r\nexit status 1\r\n"},
        {"install", "install: give the program's file, and a name for it if you like\r\nexit status 1\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.line), c.shown) << c.line;
}

TEST_F(BuiltinMachine, ParSumAddsUpInParallelWorkersAndAnInterruptCancelsEveryOne) {
    const std::string summed = run("par-sum 1000000");
    ASSERT_TRUE(summed.starts_with("sum 500000500000 from ")) << summed;
    // "sum 500000500000 from " is 4 + 12 + 6 = 22 characters, and stoi stops at the space after
    // the number. The count is read from the output, not fixed here, and the later checks expect
    // the same one.
    const int workers = std::stoi(summed.substr(22));
    EXPECT_GT(workers, 1) << summed;
    EXPECT_EQ(summed, "sum 500000500000 from " + std::to_string(workers) + " workers\r\n");
    EXPECT_TRUE(run("par-sum 3").starts_with("sum 6 from "));
    EXPECT_EQ(run("par-sum 0"), "par-sum: give a whole number above 0 to add up to\r\nexit status 1\r\n");

    // Ctrl+C pressed at the console: the workers come back cancelled, so the sum is never said.
    interrupt->store(true);
    // The flag stays set until it is cleared below, so it stops this run and the spin after it
    // alike.
    EXPECT_EQ(run("par-sum 100000000000"), "cancelled: " + std::to_string(workers) + " of " +
                                               std::to_string(workers) +
                                               " workers stopped before they were done\r\nexit status 130\r\n");
    // A program with no workers is stopped itself: at its first check, which
    // on a loaded machine may come before it has said anything.
    const std::string spun = run("spin");
    EXPECT_TRUE(spun == "going\r\nspin: the program was interrupted from its machine's console\r\n" ||
                spun == "spin: the program was interrupted from its machine's console\r\n")
        << spun;
    // Left set, the flag would interrupt the next program too; the sum of 1 to 10 shows that the
    // machine works on after the interrupts.
    interrupt->store(false);
    EXPECT_EQ(run("par-sum 10"), "sum 55 from " + std::to_string(workers) + " workers\r\n");
}

TEST_F(BuiltinMachine, TheConsoleAnswersWhatWasWrittenSinceTheCursorItWasGiven) {
    const uint64_t start = since;
    EXPECT_EQ(exchange(""), "") << "nothing new";
    EXPECT_EQ(last_wake, UINT64_MAX) << "a machine with nothing to say waits for input";
    (void)run("echo x");
    // Going back to the earlier cursor brings the same bytes again, and nothing from before it.
    since = start;
    EXPECT_EQ(exchange(""), "echo x\r\nx\r\n" + std::string(kPrompt));
    since = 0;
    EXPECT_TRUE(exchange("").starts_with("built-in machine 0.1")) << "since 0 is the whole kept tail";
    since = 1'000'000;
    EXPECT_TRUE(exchange("").starts_with("built-in machine 0.1")) << "a cursor the machine never reached";

    // More than the console keeps: the newest 64 KiB come back, the file's end and the prompt last.
    const std::string shown = exchange("cat /srv/big\r");
    EXPECT_EQ(shown.size(), 65'536u);
    EXPECT_TRUE(shown.ends_with("xxz\r\n" + std::string(kPrompt)));
    // The file is 69,999 x and a z. After the z come "\r\n" and the 11 bytes of the prompt, so the
    // first byte that is not x sits at 65,536 - 3 - 11 = 65,522. Anything earlier would be a
    // leftover, such as the echo of the command.
    EXPECT_EQ(shown.find_first_not_of('x'), shown.size() - 3 - kPrompt.size()) << "no byte of an older lap";
}

TEST_F(BuiltinMachine, LinesPastAnExchangesRunCapWaitForTheNextExchange) {
    std::string typed;
    for (int i = 0; i < 10; ++i)
        typed += "echo " + std::to_string(i) + "\r";
    // Calls the machine directly, because the fixture's exchange() goes on while wake_ms is 0 and
    // would hide where the first exchange stopped. That leaves `since` to be carried forward by
    // hand below.
    auto out = machine->exchange({reinterpret_cast<const uint8_t*>(typed.data()), typed.size()}, since, 80, 24);
    ASSERT_TRUE(out.result) << out.result.error().text();
    EXPECT_EQ(out.result->wake_ms, 0u) << "lines are left";
    std::string shown = text_of(out.result->output);
    since = out.result->cursor;
    EXPECT_EQ(shown.find("echo 8\r\n8\r\n"), std::string::npos) << "the ninth line ran in the same exchange";
    shown += exchange("");
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(shown.find("echo " + std::to_string(i) + "\r\n" + std::to_string(i) + "\r\n"), std::string::npos)
            << i;
    EXPECT_EQ(last_wake, UINT64_MAX);
}

TEST_F(BuiltinMachine, ALineLongerThanTheShellTakesOrNotTextIsRefusedWholeAndTheMachineStaysUp) {
    std::string accents;
    for (int i = 0; i < 700; ++i) accents += "\xc3\xa9";
    std::string cut_in_a_character;
    for (int i = 0; i < 3000; ++i) cut_in_a_character += "\xc3\xa9";
    const std::string too_long =
        "that line is longer than the 4095 bytes the shell takes, so nothing of it ran; write long text to a file a "
        "piece at a time with >>\r\n";
    struct Case {
        std::string line;
        std::string ends_with;
    };
    // The first row is 6 + 1400 bytes and passes. In the third the two-byte letters start at byte
    // 6, which leaves 4089 of the 4095 bytes: 2044 whole letters and one byte over, so the limit
    // falls inside a letter. The last row is a surrogate written as three bytes, which UTF-8 does
    // not allow.
    const Case cases[] = {
        {"echo x" + accents, "\r\nx" + accents + "\r\n"},
        {"echo " + std::string(5000, 'a') + " > /home/long", "\r\n" + too_long},
        // The echo stops before a letter that would not fit whole.
        {"echo x" + cut_in_a_character, "\xc3\xa9\r\n" + too_long},
        {"echo \xff\xfe", "\r\nthat line is not UTF-8 text, so nothing of it ran\r\n"},
        {"echo \xed\xa0\x80", "\r\nthat line is not UTF-8 text, so nothing of it ran\r\n"},
    };
    for (const auto& c : cases) {
        // run() will not do here: it wants the whole line echoed, and the echo of a line past the
        // limit is cut short.
        const std::string shown = exchange(c.line + "\r");
        EXPECT_TRUE(shown.ends_with(c.ends_with + std::string(kPrompt))) << c.line.substr(0, 40) << " showed "
                                                                         << shown.substr(shown.size() - 300);
    }
    // The redirection at the end of the refused line must not have run either, so the file was
    // never made.
    EXPECT_EQ(run("cat /home/long"), "cat: /home/long: No such file or directory\r\nexit status 1\r\n");
    // A refused line is not kept: the history's last line is the one before it.
    EXPECT_TRUE(exchange("\x1b[A").ends_with("cat /home/long\x1b[K")) << "the refused lines stayed out of the history";
    // Clears the recalled line, which would otherwise stand in front of the next one typed.
    EXPECT_EQ(exchange("\x03"), "^C\r\n" + std::string(kPrompt));
    // 5 + 4090 bytes are exactly the 4095 the shell takes.
    const std::string longest = "echo " + std::string(4090, 'b');
    EXPECT_EQ(run(longest), std::string(4090, 'b') + "\r\n");
}

TEST_F(BuiltinMachine, InputTheShellCannotHoldIsDroppedWithASentence) {
    // 8572 lines of 7 bytes make 60,004 bytes. One exchange runs just a few of them, so a second
    // helping brings the unread input past the 65,536 bytes the shell holds.
    std::string typed;
    while (typed.size() < 60'000) typed += "echo a\r";
    std::string shown;
    // Given twice without a poll between: more than the shell holds waits unread.
    for (int i = 0; i < 2; ++i) {
        auto out = machine->exchange({reinterpret_cast<const uint8_t*>(typed.data()), typed.size()}, since, 80, 24);
        ASSERT_TRUE(out.result) << out.result.error().text();
        shown += text_of(out.result->output);
        since = out.result->cursor;
    }
    // The number of bytes dropped depends on how much was read before, so the sentence is checked
    // on both sides of it.
    EXPECT_NE(shown.find("the shell holds at most 65536 bytes of input it has not read yet, so the last "),
              std::string::npos)
        << shown.substr(0, 300);
    EXPECT_NE(shown.find(" typed or pasted were dropped\r\n"), std::string::npos);
}

TEST_F(BuiltinMachine, TheShellsOwnTextsSayWhatToTypeInstead) {
    struct Case {
        std::string line;
        std::string shown;
    };
    // The clock rows show that the advice repeats the path as it was typed. For ls, -- ends the
    // options, so -l after it is a path, and a lone - is a path as well.
    const Case cases[] = {
        {"clock", "clock: that is an app, not a program; type open clock to run it in the console\r\n"},
        {"/usr/bin/clock", "clock: that is an app, not a program; type open /usr/bin/clock to run it in the console\r\n"},
        {"ls -l", "ls: ls takes no options but -d, which names each path itself; -l is not one (ls -- -l lists a "
                  "path of that name)\r\nexit status 2\r\n"},
        {"ls -- -l", "ls: /home/-l: No such file or directory\r\nexit status 1\r\n"},
        {"ls -d -", "ls: /home/-: No such file or directory\r\nexit status 1\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.shown) << c.line;
    const std::string help = run("help");
    for (std::string_view command : {"par-sum", "cat", "ls", "open", "svc", "fetch", "ask", "install", "cards"})
        EXPECT_NE(help.find(command), std::string::npos) << command << " is not in help: " << help;
}

TEST_F(BuiltinMachine, TheLineEditorsKeysChangeWhatRuns) {
    struct Case {
        std::string keys;
        std::string result;
    };
    // DEL and backspace both erase, \x15 empties the line, and the left arrow is taken as \x1b[D
    // and as \x1bOD. In "cho 1" seven lefts over five characters stop at the start, where the e
    // goes in. Erasing and moving take a two-byte letter whole. Two literals are split because the
    // e or c that follows would be read as part of the hex escape.
    const Case cases[] = {
        {"echo hx\x7fi", "hi"},
        {"echo hx\x08i", "hi"},
        {"junk\x15"
         "echo ok",
         "ok"},
        {"echo ac\x1b[Db", "abc"},
        {"echo ab\x1b[D\x1b[D\x1b[Cx", "axb"},
        {"echo a\x1bOD_", "_a"},
        {"cho 1\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[De", "1"},
        {"echo b\xc3\xa9\x7f"
         "c",
         "bc"},
        {"echo \xc3\xa9\x1b[Dx", "x\xc3\xa9"},
    };
    for (const auto& c : cases) {
        const std::string shown = exchange(c.keys + "\r");
        const std::string end = "\r\n" + c.result + "\r\n" + std::string(kPrompt);
        EXPECT_TRUE(shown.ends_with(end)) << c.keys << " showed " << shown;
    }
    EXPECT_EQ(exchange("not this\x03"), "not this^C\r\n" + std::string(kPrompt));
    // \x0c clears the screen and draws the prompt and the line again, leaving "ab" in the editor;
    // the next check therefore starts with \x15 to empty it before Enter.
    EXPECT_EQ(exchange("ab\x0c"), "ab\x1b[H\x1b[2J\r" + std::string(kPrompt) + "ab\x1b[K");
    EXPECT_EQ(exchange("\x15\r"), "\r" + std::string(kPrompt) + "\x1b[K\r\n" + std::string(kPrompt));
    // A key's escape sequence split over two exchanges.
    EXPECT_EQ(exchange("echo yz\x1b"), "echo yz");
    // "[D" completes the escape begun above, so the cursor moves left of z and the underscore goes
    // in between. The redraw writes "echo y_z" and then steps back one column, to where the cursor
    // stands.
    EXPECT_EQ(exchange("[D_\r"),
              "\x1b[D\r" + std::string(kPrompt) + "echo y_z\x1b[K\x1b[1D\r\ny_z\r\n" + std::string(kPrompt));
}

TEST_F(BuiltinMachine, HistoryIsKeptOnTheDiskAndRecalledAfterAReboot) {
    EXPECT_EQ(run("echo one"), "one\r\n");
    EXPECT_EQ(run("echo two"), "two\r\n");
    EXPECT_EQ(run("echo two"), "two\r\n");
    // Two equal lines in a row are kept once, and the history command has already counted itself.
    EXPECT_EQ(run("history"), "    1  echo one\r\n    2  echo two\r\n    3  history\r\n");

    // The machine goes first, then the disk is persisted and let go, so that open_disk() reads the
    // history back from the file and not from memory. boot() sets `since` to 0 again.
    machine.reset();
    ASSERT_TRUE(disk->persist());
    disk.reset();
    open_disk();
    boot();
    EXPECT_TRUE(exchange("\x1b[A").ends_with(std::string(kPrompt) + "history\x1b[K"));
    EXPECT_TRUE(exchange("\x1b[A").ends_with(std::string(kPrompt) + "echo two\x1b[K"));
    EXPECT_TRUE(exchange("\x1b[A\x1b[A").ends_with(std::string(kPrompt) + "echo one\x1b[K")) << "stops at the oldest";
    // From the oldest line, three downs pass "echo two" and "history" and end below the newest.
    EXPECT_TRUE(exchange("\x1b[B\x1b[B\x1b[B").ends_with(std::string(kPrompt) + "\x1b[K")) << "back to an empty line";
    EXPECT_TRUE(exchange("\x1b[A\x1b[A").ends_with(std::string(kPrompt) + "echo two\x1b[K"));
    EXPECT_TRUE(exchange("\r").ends_with("\r\ntwo\r\n" + std::string(kPrompt)));
}

// Long lines outgrow what one value on the disk holds: the newest that fit
// are kept, without a word, and the lines typed meanwhile all run.
TEST_F(BuiltinMachine, AHistoryOfLongLinesKeepsTheNewestThatFit) {
    constexpr std::size_t kValueCap = 262144;
    std::vector<std::string> lines;
    // Each line is 4007 to 4009 bytes, under the 4095 the shell takes, and 150 of them come to
    // about 600,000, well over kValueCap. The letter changes with i, so neighbouring lines differ
    // in more than their number.
    for (int i = 1; i <= 150; ++i) {
        const std::string tail(4000, static_cast<char>('a' + i % 26));
        lines.push_back("echo " + std::to_string(i) + "-" + tail);
        const std::string shown = run(lines.back());
        ASSERT_EQ(shown, std::to_string(i) + "-" + tail + "\r\n") << "line " << i << ": " << shown.substr(0, 200);
    }
    // Works out which lines should survive, counting back from the newest with one byte more for
    // each line's end. At about 4,010 bytes apiece 65 fit in 262,144, so `first` becomes 85, the
    // line that starts "echo 86-".
    std::size_t first = lines.size(), bytes = 0;
    while (first > 0 && bytes + lines[first - 1].size() + 1 <= kValueCap) bytes += lines[--first].size() + 1;
    ASSERT_GT(first, 50U) << "every line the shell holds fits: nothing is left out";

    machine.reset();
    ASSERT_TRUE(disk->persist());
    disk.reset();
    open_disk();
    boot();
    EXPECT_TRUE(exchange("\x1b[A").ends_with(std::string(kPrompt) + lines.back() + "\x1b[K"));
    // To the oldest line kept, and one key more, which stays there.
    std::string ups;
    // This gives 65 keys, one for each line kept. One up was already pressed above, so the last
    // key has nowhere older to go.
    for (std::size_t i = first; i < lines.size(); ++i) ups += "\x1b[A";
    const std::string shown = exchange(ups);
    EXPECT_TRUE(shown.ends_with(std::string(kPrompt) + lines[first] + "\x1b[K")) << shown.substr(shown.size() - 60);
}

TEST_F(BuiltinMachine, ThePageNamesTheMachineAndListsHomeAndOtherPathsAreNotFound) {
    (void)run("touch <b>");
    (void)run("mkdir sub");
    // The query after the ? does not stop the path from being taken as the page's own.
    const auto shown = page("GET", "/?fresh=1");
    EXPECT_EQ(shown.status, 200);
    ASSERT_EQ(shown.headers.size(), 1u);
    EXPECT_EQ(shown.headers[0].second, "text/html; charset=utf-8");
    const std::string body = text_of(shown.body);
    for (std::string_view part : {"<h1>lab</h1>", "<th>up for</th>", "<th>fuel used</th>", "<th>peak memory</th>",
                                  "<li>&lt;b&gt;</li>", "<li>sub/</li>"})
        EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;

    // Another method on the page's path and a doubled slash get the same answer as an unknown
    // path.
    const std::pair<std::string, std::string> elsewhere[] = {{"GET", "/x"}, {"POST", "/"}, {"GET", "//"}};
    for (const auto& [method, path] : elsewhere) {
        const auto missing = page(method, path);
        EXPECT_EQ(missing.status, 404) << method << " " << path;
        EXPECT_EQ(text_of(missing.body), "not found\n");
    }
}

} // namespace
} // namespace tallowin::machines::builtin
