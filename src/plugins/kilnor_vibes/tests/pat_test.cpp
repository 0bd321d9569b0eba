/*
 * Checks how a Meridel origin and a repository become the URLs and the git command for a push with
 * a PAT. An origin is either normalised into push and credential URLs or refused with a reason,
 * and the resulting PatOrigin feeds the command builder. The remaining tests cover the user name
 * handed to git and the removal of the token from text. Refusals are compared as whole sentences,
 * so a change of wording shows up here.
 */
#include "plugins/kilnor_vibes/git/pat.hpp"

#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace tallowin::plugins::kilnor_vibes;

namespace {

// The origin is echoed exactly as given, before trimming or lower-casing. The repository is fixed
// in the sentence, so this fits just the cases that ask for acme/tools.
std::string refusal_for(std::string_view origin, std::string_view reason) {
    return "not pushing with the Meridel PAT: this Meridel's origin `" + std::string(origin) + "` " +
           std::string(reason) + " — push `acme/tools`'s branch yourself, then ask again";
}

} // namespace

// Outer blanks and the closing slash go, and scheme and host are lower-cased. The path /m stays in
// the push URL, while the credential URL stops after the port.
TEST(PatOrigin, BuildsLowerCasedPushAndCredentialUrls) {
    auto got = pat_origin(" HTTPS://Meridel.Example.COM:8443/m/ ", "acme/tools");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->push_url, "https://meridel.example.com:8443/m/kilnor/git/acme/tools.git");
    EXPECT_EQ(got->credential_url, "https://meridel.example.com:8443");
    EXPECT_EQ(got->protocol, "https");
    EXPECT_EQ(got->host, "meridel.example.com:8443");
}

TEST(PatOrigin, PlainHttpOnlyToThisComputer) {
    for (std::string_view origin : {"http://localhost", "http://localhost:9/", "http://[::1]:9", "http://[::1]",
                                    "http://127.0.0.1:8080", "http://127.255.0.9"}) {
        auto got = pat_origin(origin, "acme/tools");
        EXPECT_TRUE(got) << origin << ": " << got.error();
    }
    // Near misses: an octet above 255, a shortened address, and names that merely begin like a
    // loopback host. A prefix test on "127." or "localhost" would let these through.
    for (std::string_view origin : {"http://127.0.0.256", "http://127.1", "http://127.example.com",
                                    "http://a.example", "http://127.0.0.1.example", "http://localhost.example"}) {
        auto got = pat_origin(origin, "acme/tools");
        ASSERT_FALSE(got) << origin;
        EXPECT_EQ(got.error(), refusal_for(origin, "is plain http, which would carry the PAT in the clear"));
    }
}

TEST(PatOrigin, RefusesWhatIsNotPlainlyTheForge) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ftp://u@h", "carries no host, or a user name"},
        {"https://", "is not a URL"},
        {"meridel.example", "is not a URL"},
        {"https:///x", "carries no host, or a user name"},
        {"https://h/a b", "has characters git's config would not take"},
        {"https://h?x=1", "has characters git's config would not take"},
        {"https://h/../x", "has characters git's config would not take"},
        {"ftp://h", "is neither https nor http"},
    };
    for (const auto& [origin, reason] : cases) {
        auto got = pat_origin(origin, "acme/tools");
        ASSERT_FALSE(got) << origin;
        EXPECT_EQ(got.error(), refusal_for(origin, reason));
    }
    // A repository is exactly two non-empty parts, with no dot segment and no blank.
    for (std::string_view repository : {"acme", "acme/", "./x", "acme/tools/extra", "a b/c"}) {
        auto got = pat_origin("https://m.example", repository);
        ASSERT_FALSE(got) << repository;
        EXPECT_EQ(got.error(), "`" + std::string(repository) + "` is not an owner/name kilnor repository");
    }
}

TEST(PatOrigin, GitUserNameIsAPlainHumanKeyOrTallowin) {
    EXPECT_EQ(git_user_name(" ana.b@x "), "ana.b@x");
    // A key with an inner blank, no characters or a non-ASCII letter is replaced whole by the
    // fixed name, not cleaned up.
    for (std::string_view key : {"ana b", "", "anä"}) EXPECT_EQ(git_user_name(key), "tallowin") << key;
}

TEST(PatOrigin, RedactionRemovesTheTokenAndItsBasicForm) {
    // HTTP Basic sends base64 of "user:token", a form in which the token itself can't be found by
    // searching, so it needs a replacement of its own.
    const std::string basic = base::encode_base64("ann:s3cret");
    EXPECT_EQ(redact_pat("x s3cret y " + basic + " s3crets3cret", "s3cret", "ann"),
              "x [meridel PAT] y [credentials] [meridel PAT][meridel PAT]");
    // An empty token must match nothing; as a search string it would be found at every position.
    EXPECT_EQ(redact_pat("nothing s3cret", "", "ann"), "nothing s3cret");
}

TEST(PatOrigin, TheCommandCarriesOnlyThePathToTheToken) {
    const PatOrigin origin{"https://m.example/kilnor/git/o/n.git", "https://m.example", "https", "m.example"};
    const auto command =
        git_command_with_pat("/work/co", origin, "/run/x/pat", "ann", {{"GIT_TRACE", "1"}, {"EXTRA", "v"}});
    EXPECT_EQ(command.program, "git");
    ASSERT_EQ(command.args.size(), 10u);
    // An empty credential.helper makes git drop the helpers configured before it. It has to come
    // ahead of the helper at index 5, or that one would be dropped too.
    EXPECT_EQ(command.args[3], "credential.helper=");
    // Git also calls helpers to store and erase; this one tests for `get`. It reads the token from
    // the file when git asks, so the arguments hold no token.
    EXPECT_TRUE(command.args[5].starts_with("credential.https://m.example.helper=!f() { test \"$1\" = get"));
    EXPECT_TRUE(command.args[5].ends_with("\"$(cat \"$TALLOWIN_GIT_PAT_FILE\")\"; }; f")) << command.args[5];
    EXPECT_EQ(command.args[7], "core.askPass=");
    EXPECT_EQ(command.args[9], "http.followRedirects=false");
    // Compared in order: the plug-in's own variables first, then the caller's pairs in the order
    // given.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"TALLOWIN_GIT_PAT_FILE", "/run/x/pat"}, {"TALLOWIN_GIT_USER", "ann"}, {"TALLOWIN_GIT_PROTOCOL", "https"},
        {"TALLOWIN_GIT_HOST", "m.example"},      {"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"},
        {"GIT_TRACE", "1"},                      {"EXTRA", "v"}};
    EXPECT_EQ(command.env, env);
    EXPECT_NE(std::ranges::find(command.unset_env, "GIT_ASKPASS"), command.unset_env.end());
    EXPECT_NE(std::ranges::find(command.unset_env, "GIT_TRACE_CURL"), command.unset_env.end());
}
