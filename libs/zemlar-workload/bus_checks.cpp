#include "zemlar-workload/bus_checks.hpp"

#include "zemlar-workload/topics_checks.hpp"

#include <fmt/format.h>

namespace zemlar_workload::bus {

namespace {

constexpr size_t kNameMax = 253;
constexpr size_t kLetterIdMax = 64;
constexpr uint64_t kLetterLifeMin = 1'000;
constexpr uint64_t kLetterLifeMax = 2'592'000'000;
constexpr size_t kSubjectMax = 200;
constexpr size_t kBodyMax = 65'536;

} // namespace

bool has_control_character(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // U+0080 to U+009F are written 0xC2 0x80 to 0xC2 0x9F.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<uint8_t>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::optional<TopicsError> check_name_part(std::string_view text, std::string_view what) {
    if (text.empty() || text.size() > kNameMax)
        return TopicsError{.message = fmt::format("{} is 1 to {} bytes long", what, kNameMax)};
    if (has_control_character(text))
        return TopicsError{.message = fmt::format("{} can't hold control characters", what)};
    return std::nullopt;
}

std::optional<std::string> check_letter(const Letter& letter) {
    if (letter.id.empty() || letter.id.size() > kLetterIdMax)
        return fmt::format("bus_malformed: a letter's id is 1 to {} bytes", kLetterIdMax);
    if (letter.answers && (letter.answers->empty() || letter.answers->size() > kLetterIdMax))
        return fmt::format("bus_malformed: the id a letter answers is 1 to {} bytes", kLetterIdMax);
    if (letter.life_ms && (*letter.life_ms < kLetterLifeMin || *letter.life_ms > kLetterLifeMax))
        return std::string("bus_malformed: a letter lives 1 second to 30 days");
    if (letter.subject.size() > kSubjectMax)
        return fmt::format("mail_too_large: the subject is {} bytes; the cap is {}", letter.subject.size(),
                           kSubjectMax);
    if (letter.body.size() > kBodyMax)
        return fmt::format("mail_too_large: the message is {} bytes; the cap is {}", letter.body.size(), kBodyMax);
    return std::nullopt;
}

std::optional<std::string> check_recipient(const Recipient& recipient) {
    if (auto bad = check_name_part(recipient.name, "a recipient's name")) return bad->text();
    return std::nullopt;
}

} // namespace zemlar_workload::bus
