/*
 * Tests the comparison of an image's sites with those allowed at install, the byte layout of a
 * program's stamp message, and the cutting down of a stamp's owner methods to those the image
 * declares. Where an image is needed, a FixedImages is filled with what the image should hold, and
 * its `parses` count shows whether it was read at all. Warnings are caught through a log listener,
 * so the tests can check that one was given once, with its counts, or not at all.
 */
#include "zemlar-workload/install_checks.hpp"

#include "components.hpp"
#include "qv_stand_in.hpp"

#include "base/log.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using obrixnet::ExecError;

// Parses lines that must be valid sites, as each result is dereferenced unchecked, and sorts them,
// so the check is handed its allowed sites in sorted order.
std::vector<sites::Site> settled(std::initializer_list<std::string_view> lines) {
    std::vector<sites::Site> out;
    for (auto line : lines)
        out.push_back(*sites::parse_line(line));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CheckInstallSites, AnImageRunsOnlyWhileItNamesTheSitesAllowedAtInstall) {
    const auto allowed = settled({"api.example.com:443 tcp", "dns.example.net:53 udp"});
    const std::string refused = "exec_io: this program connects to other sites than its owner allowed at install, so "
                                "it was not run; install it again";
    // The numbers run from 100 to 164, all of three digits, so the names have the same order by
    // text and by number. The first 64 are then h100 to h163, and h164 is the one cut off.
    std::vector<std::string> many;
    for (int i = 0; i < 65; ++i)
        many.push_back("h" + std::to_string(100 + i) + ".example.com:443 tcp");
    std::vector<sites::Site> first_64 = sites::parse_all(many);
    first_64.resize(64);

    struct Case {
        std::string_view what;
        std::vector<std::string> lines;
        std::string refusal; // empty: accepted
        std::vector<sites::Site> allowed;
        bool component_entry = false;
    };
    // In the second case the repeat, the line that is no site and the capitals fall away, which
    // leaves the two allowed sites. An empty list on either side is accepted, as is an image with
    // a component section, though its site is not among the allowed ones. The last case lists 65
    // sites but is compared as 64, so it matches `first_64`.
    const std::vector<Case> cases = {
        {"the same sites", {"api.example.com:443 tcp", "dns.example.net:53 udp"}, "", allowed},
        {"reordered, one repeated, one not a site",
         {"dns.example.net:53 udp", "not a site", "API.example.com:443 tcp", "api.example.com:443 tcp"}, "", allowed},
        {"one more", {"api.example.com:443 tcp", "dns.example.net:53 udp", "x.example.org:80 tcp"}, refused, allowed},
        {"one fewer", {"api.example.com:443 tcp"}, refused, allowed},
        {"another port", {"api.example.com:8443 tcp", "dns.example.net:53 udp"}, refused, allowed},
        {"another kind", {"api.example.com:443 udp", "dns.example.net:53 udp"}, refused, allowed},
        {"no sites record", {}, "", allowed},
        {"nothing allowed at install", {"x.example.org:80 tcp"}, "", {}},
        {"a component section", {"x.example.org:80 tcp"}, "", allowed, true},
        {"sixty-five sites, compared as their first sixty-four", many, "", first_64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FixedImages images;
        images.image.sites = c.lines;
        images.image.component_entry = c.component_entry;
        auto checked = check_install_sites(images, testing::image_bytes(), c.allowed);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << checked.error().text();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text(), c.refusal);
        }
    }

    // Bytes that are no image, or no readable one, are not this check's to refuse.
    testing::FixedImages images;
    // This site is not in `allowed`, so an image read with it would be refused. Being accepted
    // below shows that the record was not compared.
    images.image.sites = {"x.example.org:80 tcp"};
    EXPECT_TRUE(check_install_sites(images, testing::service(), allowed));
    EXPECT_EQ(images.parses, 0);
    // An image that cannot be read is accepted here as well: the reader's refusal does not become
    // this check's refusal.
    images.refusal = QvRefusal{"qv_truncated", "the image ends inside its header"};
    EXPECT_TRUE(check_install_sites(images, testing::image_bytes(), allowed));
}

TEST(ProgramStampMessage, IsTheDomainTheIdTheNameAndTheDigestInOrder) {
    // The bytes run from A0 to BF, all different, so a digest that was reversed, shifted or cut
    // short would not match.
    std::array<uint8_t, 32> digest{};
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = uint8_t(0xA0 + i);
    const std::string id = "0b9d2c4e-5f61-4a7b-8c9d-0e1f2a3b4c5d";
    auto message = program_stamp_message(id, 3, "abc", digest);

    std::vector<uint8_t> want;
    for (char c : std::string_view("sh.halvane.obrixnet.program.v1"))
        want.push_back(uint8_t(c));
    // A zero byte closes the domain. The id follows as its 36 characters of text, not as 16 raw
    // bytes.
    want.push_back(0);
    for (char c : id)
        want.push_back(uint8_t(c));
    want.push_back(3);
    for (char c : std::string_view("abc"))
        want.push_back(uint8_t(c));
    want.insert(want.end(), digest.begin(), digest.end());
    EXPECT_EQ(message, want);
    // The domain spelled out above has 30 characters, so the sum is 30 + 1 + 36 + 1 + 3 + 32 = 103
    // bytes.
    EXPECT_EQ(message.size(), kStampDomain.size() + 1 + 36 + 1 + 3 + 32);
}

// Collects the warnings logged under one target while it lives. The listener holds `this`, so the
// object must stay where it is, hence no copies, and it must be removed before `seen` is
// destroyed, which the destructor's body ensures.
struct Warnings {
    Warnings() {
        id = base::log::add_listener([this](base::log::Level level, std::string_view target, std::string_view text) {
            // Other levels and targets are passed over, so the counts below speak for this one
            // source.
            if (level == base::log::Level::Warn && target == "zemlar_workload::surfaces") seen.emplace_back(text);
        });
    }
    ~Warnings() { base::log::remove_listener(id); }
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;
    int id;
    std::vector<std::string> seen;
};

TEST(ApplyOwnerMethods, KeepsTheStampsMethodsTheImageDeclaresAndWarnsOnceAboutTheRest) {
    const OwnerMethod a{"notes", "user", "append"}, b{"notes", "user", "read"}, c{"mail", "owner", "send"};
    const std::string warning = "a program's stamp named methods of its owner's apps its image does not declare; "
                                "they were left out";

    // A plain component declares nothing.
    {
        Warnings w;
        testing::FixedImages images;
        auto state = stamp::apply_owner_methods(images, {{a, b, c}, "tidy"},
                                                testing::service());
        EXPECT_TRUE(state.owner_methods.empty());
        EXPECT_EQ(state.program, "tidy");
        ASSERT_EQ(w.seen.size(), 1u);
        EXPECT_EQ(w.seen[0], warning + "; program=tidy left_out=3 kept=0");
    }
    // A stamp that names none: the image is not read and nothing is said.
    {
        Warnings w;
        testing::FixedImages images;
        auto state = stamp::apply_owner_methods(images, {{}, "tidy"}, testing::image_bytes());
        EXPECT_TRUE(state.owner_methods.empty());
        EXPECT_EQ(images.parses, 0);
        EXPECT_TRUE(w.seen.empty());
    }
    // Kept in the stamp's order, not the image's.
    {
        Warnings w;
        testing::FixedImages images;
        // The image lacks `b`, so the stamp's three methods become `a` and `c`: kept=2,
        // left_out=1. The middle entry differs from `a` in its second part and is not in the
        // stamp, so it must not turn up in the result.
        images.image.owners = {c, OwnerMethod{"notes", "owner", "append"}, a};
        auto state = stamp::apply_owner_methods(images, {{a, b, c}, "tidy"}, testing::image_bytes());
        EXPECT_EQ(state.owner_methods, (std::vector<OwnerMethod>{a, c}));
        ASSERT_EQ(w.seen.size(), 1u);
        EXPECT_EQ(w.seen[0], warning + "; program=tidy left_out=1 kept=2");

        // Clearing first makes the empty check below speak for the second call alone. With both
        // methods declared nothing is left out, so nothing is logged.
        w.seen.clear();
        state = stamp::apply_owner_methods(images, {{c, a}, "tidy"}, testing::image_bytes());
        EXPECT_EQ(state.owner_methods, (std::vector<OwnerMethod>{c, a}));
        EXPECT_TRUE(w.seen.empty());
    }
    // No bytes at all give an empty list and not a failure.
    EXPECT_TRUE(image_owner_methods(testing::FixedImages{}, {}).empty());
}

} // namespace
} // namespace zemlar_workload
