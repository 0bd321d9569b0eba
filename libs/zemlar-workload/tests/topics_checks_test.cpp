/*
 * Checks the rules for topic names, published messages, letters and recipients, and then the step
 * that lets a run send on topics at all. The rule checks return an optional error, which the tests
 * turn into "ok" or its sentence, so a table row can show which of several broken rules answers.
 * The admission tests build a run from a carrier, a signed grant and a meter. A successful admit
 * charges the mail rung and returns a ticket, which a later refusal needs to give the send back.
 */
#include "zemlar-workload/bus_checks.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/topics_checks.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

std::string topics_error_text(const std::optional<TopicsError>& e) { return e ? e->text() : "ok"; }

constexpr std::string_view kLike = "bus_malformed: a topic is named <topic>@<machine>, like prices@ticker";
constexpr std::string_view kOneAt = "bus_malformed: a topic is named <topic>@<machine>, with one @";
constexpr std::string_view kTopicRule =
    "bus_malformed: a topic's name is lowercase letters, digits and dashes, 1 to 63 bytes, with no dash first or last";
constexpr std::string_view kMachineLength = "bus_malformed: the machine after a topic's @ is 1 to 253 bytes long";
constexpr std::string_view kMachineControl =
    "bus_malformed: the machine after a topic's @ can't hold control characters";

TEST(TopicNames, EachAddressAnswersItsOwnSentence) {
    // Lengths right at each limit and one past it: 63 and 64 for the topic, 253 and 254 for the
    // machine.
    const std::string t63(63, 'a'), t64(64, 'a'), m253(253, 'm'), m254(254, 'm');
    // The number of @ signs is settled first, so "a@b@c" gets that answer though its parts are
    // fine. An empty topic falls under the topic rule, while an empty machine falls under the
    // length rule. The machine part is looser: a space is allowed, but a tab or 0x7f is not.
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {"prices@ticker", "ok"},
        {"prices", kLike},
        {"a@b@c", kOneAt},
        {"@ticker", kTopicRule},
        {"-prices@ticker", kTopicRule},
        {"prices-@ticker", kTopicRule},
        {"Prices@ticker", kTopicRule},
        {"pri_ces@ticker", kTopicRule},
        {t64 + "@ticker", kTopicRule},
        {t63 + "@ticker", "ok"},
        {"prices@", kMachineLength},
        {"prices@" + m253, "ok"},
        {"prices@" + m254, kMachineLength},
        {"prices@tick\ter", kMachineControl},
        {"prices@tick\x7f", kMachineControl},
        {"prices@tick er", "ok"},
    };
    for (const auto& [address, want] : cases)
        EXPECT_EQ(topics_error_text(topics::parse_topic_name(address)), want) << address;
    // The same malformed name, seen as a refusal, counts as invalid input.
    EXPECT_EQ(topics::parse_topic_name("prices").value().refusal().kind, obrixnet::RefusalKind::Invalid);
}

TEST(TopicPublish, ChecksIdLifeAndBodyInThatOrder) {
    // Exactly at the cap of 65536 bytes and one byte over it.
    const std::vector<uint8_t> fits(65'536), over(65'537);
    const std::string id64(64, 'i'), id65(65, 'i');
    struct Case {
        std::string_view id;
        std::optional<uint64_t> life;
        const std::vector<uint8_t>* body;
        std::string_view want;
    };
    // No life given is accepted. The limits themselves pass: 1,000 ms, and 7 x 86,400,000 =
    // 604,800,000 ms. The last row breaks all three rules at once, and the id answers.
    const std::vector<Case> cases = {
        {"m1", std::nullopt, &fits, "ok"},
        {id64, 1'000, &fits, "ok"},
        {"m1", 604'800'000, &fits, "ok"},
        {"m1", 999, &fits, "bus_malformed: a topic's message lives 1 second to 7 days"},
        {"m1", 604'800'001, &fits, "bus_malformed: a topic's message lives 1 second to 7 days"},
        {id65, std::nullopt, &fits, "bus_malformed: a message's id is 1 to 64 bytes"},
        {"m1", std::nullopt, &over, "mail_too_large: the message is 65537 bytes; the cap is 65536"},
        {"", 5, &over, "bus_malformed: a message's id is 1 to 64 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(topics::check_publish({.id = c.id, .life_ms = c.life, .body = *c.body}).value_or("ok"), c.want)
            << c.id.size() << " " << c.life.value_or(0) << " " << c.body->size();
}

TEST(BusLetters, TheFirstFailingCheckAnswers) {
    const std::string id64(64, 'i'), id65(65, 'i'), subject201(201, 's');
    const std::vector<uint8_t> small(3), over(65'537);
    struct Case {
        bus::Letter letter;
        std::string_view want;
    };
    // An absent answers field is fine, but one that is present and empty is refused. Letters live
    // longer than topic messages: 30 x 86,400,000 = 2,592,000,000 ms passes and one more fails.
    // Rows with two faults show the order: the id comes before the life, and the subject before
    // the body.
    const std::vector<Case> cases = {
        {{.id = id64, .answers = std::nullopt, .life_ms = std::nullopt, .subject = "hi", .body = small}, "ok"},
        {{.id = id65, .answers = {}, .life_ms = {}, .subject = "", .body = small},
         "bus_malformed: a letter's id is 1 to 64 bytes"},
        {{.id = "", .answers = {}, .life_ms = 5, .subject = "", .body = small},
         "bus_malformed: a letter's id is 1 to 64 bytes"},
        {{.id = "l", .answers = "", .life_ms = {}, .subject = "", .body = small},
         "bus_malformed: the id a letter answers is 1 to 64 bytes"},
        {{.id = "l", .answers = "x", .life_ms = 999, .subject = "", .body = small},
         "bus_malformed: a letter lives 1 second to 30 days"},
        {{.id = "l", .answers = {}, .life_ms = 1'000, .subject = "", .body = small}, "ok"},
        {{.id = "l", .answers = {}, .life_ms = 2'592'000'000, .subject = "", .body = small}, "ok"},
        {{.id = "l", .answers = {}, .life_ms = 2'592'000'001, .subject = "", .body = small},
         "bus_malformed: a letter lives 1 second to 30 days"},
        {{.id = "l", .answers = {}, .life_ms = {}, .subject = subject201, .body = over},
         "mail_too_large: the subject is 201 bytes; the cap is 200"},
        {{.id = "l", .answers = {}, .life_ms = {}, .subject = "", .body = over},
         "mail_too_large: the message is 65537 bytes; the cap is 65536"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(bus::check_letter(cases[i].letter).value_or("ok"), cases[i].want) << "case " << i;
}

TEST(BusRecipients, NamesAreOneTo253BytesWithoutControlCharacters) {
    const std::string n253(253, 'n'), n254(254, 'n');
    // The bytes C2 85 are the control character U+0085 and are refused; C2 A0, the no-break space,
    // is accepted. Those literals are split because b is a hex digit and would otherwise be read
    // as part of the escape.
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {n253, "ok"},
        {"caf\xc3\xa9", "ok"},
        {n254, "bus_malformed: a recipient's name is 1 to 253 bytes long"},
        {"", "bus_malformed: a recipient's name is 1 to 253 bytes long"},
        {"a\tb", "bus_malformed: a recipient's name can't hold control characters"},
        {"a\xc2\x85"
         "b",
         "bus_malformed: a recipient's name can't hold control characters"},
        {"a\xc2\xa0"
         "b",
         "ok"},
    };
    // Machines and enclaves follow the same name rule, so each row is run for both.
    for (auto kind : {bus::RecipientKind::Machine, bus::RecipientKind::Enclave})
        for (const auto& [name, want] : cases)
            EXPECT_EQ(bus::check_recipient({.kind = kind, .name = name}).value_or("ok"), want) << name;
}

// A topics carrier that carries; the machine's meter on the wall clock.
struct CarryingTopics final : TopicsCarrier {
    // No refusal means this carrier can carry, so admission goes on to the grant. The tests use
    // no_topics() for the opposite.
    std::optional<std::string> refusal() const override { return std::nullopt; }
};

struct TopicsRun {
    RunHost run;
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    explicit TopicsRun(std::shared_ptr<TopicsCarrier> carrier, std::vector<std::string> rungs = {"mail"}) {
        run.machine = std::make_shared<MachineParts>();
        run.machine->topics = std::move(carrier);
        Grant g{.label = "m", .is_signed = true};
        for (auto& r : rungs)
            g.rungs.push_back(Rung{.name = std::move(r), .budget = {}});
        // The grant and the meter go in together, and the fixture keeps its own hold on the meter
        // so that charges made by admit can be read back.
        run.grant = {.grant = std::make_shared<const Grant>(std::move(g)), .meter = meter};
    }
    // Reads the mail rung's use out of the shared meter. A grant without that rung gives an empty
    // record, which looks the same as no use.
    RungUse mail() const {
        for (auto& u : Grant::usage_record(*meter, *run.grant.grant))
            if (u.name == "mail") return u;
        return {};
    }
};

TEST(TopicsAdmit, ALookOutranksTheCarrierAndTheGrant) {
    // This run also has no working carrier, so the answer shows that the look is tested first. The
    // zero count below shows that a refused look costs nothing.
    TopicsRun look(no_topics());
    look.run.in_look = true;
    EXPECT_EQ(topics::admit(look.run, 0).error().text(), "bus_no_route: looking at a machine never sends anything");
    EXPECT_EQ(look.mail().calls_this_minute, 0u);

    TopicsRun none(no_topics());
    EXPECT_EQ(topics::admit(none.run, 1).error().text(), "bus_no_route: this computer can't carry topics");
    // A run with no machine at all gets the same answer as one whose carrier can't carry, instead
    // of failing on the empty pointer.
    TopicsRun no_machine(no_topics());
    no_machine.run.machine.reset();
    EXPECT_EQ(topics::admit(no_machine.run, 1).error().text(), "bus_no_route: this computer can't carry topics");

    // The carrier works here, so only the missing mail rung is left to refuse: sending on a topic
    // is paid for as mail.
    TopicsRun no_mail(std::make_shared<CarryingTopics>(), {"disk"});
    EXPECT_EQ(topics::admit(no_mail.run, 1).error().text(), "mail_refused: this machine has no mail");
}

TEST(TopicsAdmit, AFailedPublishGivesItsMailSendBackButStaysCounted) {
    TopicsRun t(std::make_shared<CarryingTopics>());
    auto ticket = topics::admit(t.run, 1);
    ASSERT_TRUE(ticket);
    EXPECT_EQ(t.mail().units_this_minute, 1u);
    // The word before the colon decides the kind of refusal, and the text passes through
    // unchanged. The ticket tells which charge to undo.
    auto refused = topics::refusal(t.run, *ticket, "bus_quota: this topic holds 1000 messages");
    EXPECT_EQ(refused.kind, obrixnet::RefusalKind::QuotaExceeded);
    EXPECT_EQ(refused.text(), "bus_quota: this topic holds 1000 messages");
    // Compares the whole record: the unit charged by admit is back to zero while the call stays
    // counted, so failed publishes still use up calls.
    EXPECT_EQ(t.mail(), (RungUse{.name = "mail", .calls_this_minute = 1}));
}

} // namespace
} // namespace zemlar_workload
