// The built-here checks: a local program reaches what is kept for its name
// only when the machine's list says it built a program of that very name.
#include "zemlar-workload/secrets/built_here.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

std::string secrets_verdict(const SecretIdentityOf& identity) {
    return identity ? "passes " + identity->text() : identity.error().text();
}
std::string keeper_verdict(const std::expected<KeeperAsker, KeeperError>& asker) {
    return asker ? "passes " + asker->program.text() : asker.error().text();
}

TEST(BuiltHereChecks, TheEntryMustCarryTheSameNameAndSayBuiltHere) {
    const ProgramIdentity tool{.publisher = std::nullopt, .name = "tool"};
    struct Case {
        std::optional<BuiltEntry> entry;
        std::string secrets;
        std::string keeper;
    };
    const std::string not_here_secrets = "secret_denied: This program wasn't built on this machine, so it can't read "
                                         "the secrets kept for tool. If you trust it, run `secret adopt FILE`.";
    const std::string not_here_keeper = "keeper_denied: This program wasn't built on this machine, so it can't use "
                                        "the keys your keeper lets tool use. If you trust it, run `secret adopt FILE`.";
    const std::vector<Case> cases = {
        {BuiltEntry{.name = "tool", .status = BuiltStatus::BuiltHere, .reason = {}}, "passes local tool",
         "passes local tool"},
        {BuiltEntry{.name = "tool2", .status = BuiltStatus::BuiltHere, .reason = {}}, not_here_secrets,
         not_here_keeper},
        {std::nullopt, not_here_secrets, not_here_keeper},
        {BuiltEntry{.name = "tool", .status = BuiltStatus::NotBuiltHere, .reason = {}}, not_here_secrets,
         not_here_keeper},
        {BuiltEntry{.name = "tool", .status = BuiltStatus::Unsettled, .reason = {}},
         "secret_unavailable: This disk came from another machine and isn't settled yet, so this program can't read "
         "the secrets kept for tool. Restart the machine to settle it.",
         "keeper_denied: This disk came from another machine and isn't settled yet, so this program can't use the "
         "keys your keeper lets tool use. Restart the machine to settle it."},
        {BuiltEntry{.name = "tool", .status = BuiltStatus::Unreadable, .reason = "the disk is busy"},
         "secret_unavailable: This machine couldn't read its list of the programs built here, so this program can't "
         "read the secrets kept for tool right now. Try again in a moment.",
         "keeper_denied: This machine couldn't read its list of the programs built here, so this program can't use "
         "the keys your keeper lets tool use right now. Try again in a moment."},
    };
    for (const auto& c : cases) {
        const std::string shown = c.entry ? c.entry->name : "(no entry)";
        EXPECT_EQ(secrets_verdict(secrets::check_built_here(tool, c.entry)), c.secrets) << shown;
        EXPECT_EQ(keeper_verdict(keeper::check_built_here(KeeperAsker{.claim = {}, .program = tool}, c.entry)),
                  c.keeper)
            << shown;
    }
}

TEST(BuiltHereChecks, ACatalogProgramAndAnEarlierRefusalPassUnchanged) {
    const ProgramIdentity catalog{.publisher = std::array<uint8_t, 16>{1}, .name = "notes"};
    EXPECT_EQ(secrets_verdict(secrets::check_built_here(catalog, std::nullopt)), "passes " + catalog.text());
    EXPECT_EQ(keeper_verdict(keeper::check_built_here(KeeperAsker{.claim = "c", .program = catalog}, std::nullopt)),
              "passes " + catalog.text());

    const SecretError look{.code = SecretError::Code::Denied, .detail = "looking at a machine never opens its secrets"};
    EXPECT_EQ(secrets_verdict(secrets::check_built_here(std::unexpected(look), std::nullopt)), look.text());
    const KeeperError asked{.code = KeeperError::Code::Denied, .detail = "looking at a machine never asks a keeper"};
    EXPECT_EQ(keeper_verdict(keeper::check_built_here(std::unexpected(asked), std::nullopt)), asked.text());
}

} // namespace
} // namespace zemlar_workload
