/*
 * Exercises how a Bedrock provider finds AWS keys, with local HTTP servers and a fake helper
 * runner in place of the outside services. A test sets variables and writes profile files in a
 * `ChainHome`, then makes a provider and sends a chat through it. The proof lies in what the local
 * servers recorded: which access key signed a request, which session token it carried and how many
 * lookups were made. A provider keeps the keys it obtained, so a test that changes the setup makes
 * a new provider to force a fresh lookup. A few tests call the command splitter and the endpoint
 * functions directly.
 */
#include "halvane/aws_sources.hpp"
#include "halvane/bedrock.hpp"

#include "base/log.hpp"
#include "provider_fixture.hpp"
#include "testing/temp_dir.hpp"

#include <atomic>
#include <functional>
#include <mutex>

using namespace halvane;
using namespace std::chrono_literals;
using halvane::test::Env;
using halvane::test::hello;
namespace ts = testing_support;

namespace {

// A HOME of its own and every variable that steers the chain cleared; the
// instance metadata service is off unless a test points it somewhere.
struct ChainHome {
    Env env;
    ts::TempDir home{"aws-chain"};
    // Records the signed calls. Its connection count stays at zero when the key lookup fails,
    // which is how the failure tests show that nothing was sent.
    ts::HttpServer bedrock;
    ChainHome() {
        // Variables inherited from the shell that runs the tests could supply keys or redirect a
        // lookup, so they are removed before a test sets its own.
        for (const char* v :
             {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
              "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_ROLE_ARN",
              "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_STS", "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
              "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_CONTAINER_AUTHORIZATION_TOKEN",
              "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "AWS_EC2_METADATA_SERVICE_ENDPOINT"})
            env.unset(v);
        env.set("HOME", home.path().string());
        env.set("AWS_EC2_METADATA_DISABLED", "true");
        env.set("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", bedrock.base_url());
        // Any request gets this reply, whatever its signature. A successful chat therefore proves
        // only that some keys were found; a test must look at the recorded request to learn which
        // ones.
        bedrock.set_handler([](const ts::RecordedRequest&) {
            return ts::Response::json(200, R"({"output":{"message":{"content":[{"text":"ok"}]}},"stopReason":"end_turn"})");
        });
    }

    // Makes a provider that has a region but no keys, which leaves the chain to find them from the
    // environment and files of this home. An empty `runner` means helper programs cannot be run.
    // The result of `create` is dereferenced at once, so the configuration here has to be one it
    // accepts.
    std::shared_ptr<BedrockProvider> provider(aws::HelperRunner runner = {}) {
        ProviderCredentials c;
        c.value = ProviderCredentials::Aws{"us-east-1", std::nullopt, std::nullopt, std::nullopt, true};
        ProviderConfig config("m:1", std::move(c));
        // Without retries one chat makes one attempt, which keeps the request counts in the tests
        // exact.
        config.retry.max_retries = 0;
        return *BedrockProvider::create(std::move(config), std::move(runner));
    }

    // The access key that signed the `n`-th Bedrock request.
    std::string signer(std::size_t n) const {
        // `n` counts from zero, and `at` throws if fewer requests arrived. A header beginning
        // `AWS4-HMAC-SHA256 Credential=ASIAPROC/` gives `ASIAPROC`: the search finds
        // `Credential=`, skips its 11 characters and cuts at the next slash. Without that marker
        // the whole header is returned, so a failed comparison shows what was sent.
        auto auth = bedrock.requests().at(n).header("authorization").value_or("");
        auto at = auth.find("Credential=");
        if (at == std::string::npos) return auth;
        at += 11;
        return auth.substr(at, auth.find('/', at) - at);
    }
};

// Kept as a constant because the failure test searches the log for this exact text.
constexpr const char* kProcessSecret = "procSECRETkey";

// Builds what a helper prints on success. The defaults are accepted; a test passes a past
// `expiration` or another `version` to have the same keys refused.
std::string process_json(std::string_view expiration = "2099-01-01T00:00:00Z", int version = 1) {
    return R"({"Version":)" + std::to_string(version) + R"(,"AccessKeyId":"ASIAPROC","SecretAccessKey":")" +
           kProcessSecret + R"(","SessionToken":"proctoken","Expiration":")" + std::string(expiration) + R"("})";
}

// Stands in for the program's runner: records each command and answers from
// another thread, as the real one does.
struct FakeRunner {
    // Guards `runs` while commands are added. The tests read `runs` without it, once the chat has
    // ended and no further command can be starting.
    std::mutex mu;
    std::vector<std::vector<std::string>> runs;
    // Called once per run. It must be set before a command is run, because calling an empty
    // `std::function` throws.
    std::function<std::expected<aws::HelperOutput, std::string>()> answer;

    // The returned runner holds a pointer to this object, so the `FakeRunner` must outlive every
    // call that may still start a command.
    aws::HelperRunner runner() {
        return [this](std::vector<std::string> argv, std::chrono::milliseconds limit, aws::HelperDone done) {
            EXPECT_EQ(limit, aws::kHelperLimit);
            {
                std::lock_guard lock(mu);
                runs.push_back(std::move(argv));
            }
            // `answer` is evaluated here, on the calling thread, while the capture is built; only
            // `done` runs on the new thread. That thread owns copies of both and never touches
            // this object, so it may be detached. The command was recorded before it started, so
            // it is in `runs` by the time the answer arrives.
            std::thread([done = std::move(done), r = answer()] { done(r); }).detach();
        };
    }
};

// Builds the XML reply of a successful role exchange. The secret and the expiry are fixed; the key
// and token vary so that a test can recognise which exchange produced them.
std::string sts_answer(const std::string& key, const std::string& token) {
    return "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>" + key +
           "</AccessKeyId><SecretAccessKey>stsSECRET</SecretAccessKey><SessionToken>" + token +
           "</SessionToken><Expiration>2099-01-01T00:00:00Z</Expiration></Credentials></AssumeRoleResult>"
           "</AssumeRoleResponse>";
}

// Failures of the key lookup reach the caller behind this prefix, since they happen while the
// request is being built. The tests compare the whole text, so a change of wording here or in the
// library shows up.
const std::string kFailed = "transport: bedrock: failed to construct request: ";

} // namespace

TEST(CredentialProcess, CommandsAreSplitWithoutAShell) {
    struct Case {
        std::string command;
        std::expected<std::vector<std::string>, std::string> words;
    };
    // Begins with the closing backtick, because each case adds the offending character first: "it
    // uses `|" followed by this text.
    const std::string needs_shell = "`, which needs a shell; it is run without one, so put it in a script";
    // Quotes group but do not end a word, so `a'b'"c"` becomes `abc`, and `''` gives an empty word
    // while repeated spaces give none. Single quotes make `$`, `|` and `;` ordinary characters.
    // Double quotes do not protect `$`, which a shell would still expand there, so `"$USER"` is
    // refused just like a bare one.
    const std::vector<Case> cases = {
        {"/usr/bin/helper --profile dev", std::vector<std::string>{"/usr/bin/helper", "--profile", "dev"}},
        {R"(helper 'two words' "and \"three\" here" back\ slash)",
         std::vector<std::string>{"helper", "two words", "and \"three\" here", "back slash"}},
        {"helper ''  x", std::vector<std::string>{"helper", "", "x"}},
        {"helper a'b'\"c\"", std::vector<std::string>{"helper", "abc"}},
        {"helper '$HOME|x;y'", std::vector<std::string>{"helper", "$HOME|x;y"}},
        {"helper | jq .", std::unexpected("it uses `|" + needs_shell)},
        {"helper; rm -rf ~", std::unexpected("it uses `;" + needs_shell)},
        {"helper $(whoami)", std::unexpected("it uses `$" + needs_shell)},
        {"helper \"$USER\"", std::unexpected("it uses `$" + needs_shell)},
        {"helper > out", std::unexpected("it uses `>" + needs_shell)},
        {"helper 'open", std::unexpected(std::string("it has a ' without its closing '"))},
        {"helper \"open", std::unexpected(std::string("it has a \" without its closing \""))},
        {"   ", std::unexpected(std::string("it is empty"))},
    };
    for (const auto& c : cases) EXPECT_EQ(aws::split_command(c.command), c.words) << c.command;
}

TEST(CredentialProcess, TheHelpersKeysSignTheCallAndAreKept) {
    ChainHome h;
    h.env.set("AWS_PROFILE", "tool");
    h.home.write(".aws/config", "[profile tool]\ncredential_process = /opt/aws/helper --account \"dev team\" 'x y'\n"
                                "region = eu-west-1\n");
    FakeRunner fake;
    // The fields are the exit status, the text printed as the result and the text printed as
    // errors. Only the second is read for keys; the failure test shows where the third is used.
    fake.answer = [] { return aws::HelperOutput{0, process_json(), ""}; };
    auto p = h.provider(fake.runner());
    ASSERT_TRUE(p->chat(hello()).wait());
    ASSERT_TRUE(p->chat(hello()).wait());

    ASSERT_EQ(fake.runs.size(), 1u); // kept until shortly before they expire
    EXPECT_EQ(fake.runs[0], (std::vector<std::string>{"/opt/aws/helper", "--account", "dev team", "x y"}));
    // Index 1 is the second chat. The helper ran only once, so this shows that the kept keys sign
    // later calls and that their session token goes along with them.
    EXPECT_EQ(h.signer(1), "ASIAPROC");
    EXPECT_EQ(h.bedrock.requests().at(1).header("x-amz-security-token"), "proctoken");
}

TEST(CredentialProcess, FailuresSayWhatTheHelperDid) {
    struct Case {
        const char* name;
        std::string command;
        std::function<std::expected<aws::HelperOutput, std::string>()> answer; // empty: no runner at all
        std::string error;
        std::size_t runs;
    };
    const std::string who = "the credential_process of profile `tool` ";
    // With a failed exit status the last line of the error text is quoted: "warming up\nnot logged
    // in\n" yields "not logged in". The shell syntax case expects no run at all, since the command
    // is split and refused before the runner is asked. The version and expiry cases print complete
    // keys, which makes them the ones that could leak a secret into the log.
    const std::vector<Case> cases = {
        {"exit status", "helper", [] { return aws::HelperOutput{2, "", "warming up\nnot logged in\n"}; },
         who + "failed with exit status 2: not logged in", 1},
        {"version", "helper", [] { return aws::HelperOutput{0, process_json("2099-01-01T00:00:00Z", 2), ""}; },
         who + "printed a Version other than 1", 1},
        {"expired", "helper", [] { return aws::HelperOutput{0, process_json("2020-01-01T00:00:00Z"), ""}; },
         who + "printed credentials that expired at 2020-01-01T00:00:00Z", 1},
        {"not an object", "helper", [] { return aws::HelperOutput{0, "[1]", ""}; }, who + "printed not a JSON object", 1},
        {"no keys", "helper", [] { return aws::HelperOutput{0, R"({"Version":1,"AccessKeyId":"A"})", ""}; },
         who + "printed no AccessKeyId or no SecretAccessKey", 1},
        {"not started", "helper",
         []() -> std::expected<aws::HelperOutput, std::string> {
             return std::unexpected(std::string("`helper` is not installed (or not on PATH)"));
         },
         who + "could not run: `helper` is not installed (or not on PATH)", 1},
        {"shell syntax", "helper | jq .Credentials", [] { return aws::HelperOutput{}; },
         who + "cannot be run: it uses `|`, which needs a shell; it is run without one, so put it in a script", 0},
        {"no runner", "helper", nullptr, who + "could not run: this program was built without a way to run it", 0},
    };
    // Gathers what is logged across all the cases. The check for the secret comes after the loop,
    // when the listener has been removed and can no longer add to the list.
    std::vector<std::string> logged;
    int listener = base::log::add_listener(
        [&](base::log::Level, std::string_view, std::string_view msg) { logged.emplace_back(msg); });
    for (const auto& c : cases) {
        // A new home for each case starts the connection count at zero and leaves no profile or
        // kept key from the case before.
        ChainHome h;
        h.env.set("AWS_PROFILE", "tool");
        h.home.write(".aws/config", "[profile tool]\ncredential_process = " + c.command + "\n");
        FakeRunner fake;
        fake.answer = c.answer;
        auto p = h.provider(c.answer ? fake.runner() : aws::HelperRunner{});
        auto r = p->chat(hello()).wait();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), kFailed + c.error) << c.name;
        EXPECT_EQ(fake.runs.size(), c.runs) << c.name;
        // A lookup that fails must stop the call before it reaches Bedrock, rather than send it
        // unsigned.
        EXPECT_EQ(h.bedrock.connections(), 0) << c.name;
    }
    base::log::remove_listener(listener);
    for (const auto& line : logged) EXPECT_EQ(line.find(kProcessSecret), std::string::npos) << line;
}

TEST(AssumeRole, SourceProfileKeysSignTheStsCallOnLoopback) {
    ChainHome h;
    ts::HttpServer sts;
    // The body is form-encoded, so the slash of `role/top` is looked for as `%2F`. Any other role
    // gets the `ASIADEV` keys.
    sts.set_handler([](const ts::RecordedRequest& r) {
        // Each role gets keys of its own, so the test can tell which signed what.
        if (r.body.find("role%2Ftop") != std::string::npos) return ts::Response::text(200, sts_answer("ASIATOP", "ttop"));
        return ts::Response::text(200, sts_answer("ASIADEV", "tdev"));
    });
    h.env.set("AWS_ENDPOINT_URL_STS", sts.base_url());
    h.home.write(".aws/credentials", "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = baseSECRET\n");
    // All profiles live in one file and `AWS_PROFILE` picks the starting point. `dev` takes its
    // keys from `base` in the credentials file, `top` from the role of `dev`, and `tooled` from a
    // helper; `self` carries keys of its own.
    h.home.write(".aws/config", "[profile dev]\nrole_arn = arn:aws:iam::123456789012:role/dev\nsource_profile = base\n"
                                "external_id = ext 1\nrole_session_name = me\n\n"
                                "[profile top]\nrole_arn = arn:aws:iam::123456789012:role/top\nsource_profile = dev\n\n"
                                "[profile tooled]\nrole_arn = arn:aws:iam::123456789012:role/dev\nsource_profile = tool\n\n"
                                "[profile tool]\ncredential_process = helper\n\n"
                                "[profile self]\nrole_arn = arn:aws:iam::123456789012:role/dev\nsource_profile = self\n"
                                "aws_access_key_id = AKIDSELF\naws_secret_access_key = s\n");
    h.env.set("AWS_PROFILE", "dev");
    auto p = h.provider();
    ASSERT_TRUE(p->chat(hello()).wait());
    ASSERT_TRUE(p->chat(hello()).wait());
    auto asked = sts.requests();
    ASSERT_EQ(asked.size(), 1u); // the role's keys are kept for later calls
    EXPECT_EQ(asked[0].method, "POST");
    // The exact body fixes both the order of the fields and the encoding: the space in `ext 1`
    // must become `%20`, not a plus sign, and the colons of the role become `%3A`.
    EXPECT_EQ(asked[0].body, "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole"
                             "%2Fdev&RoleSessionName=me&ExternalId=ext%201");
    auto auth = asked[0].header("authorization").value_or("");
    EXPECT_TRUE(auth.starts_with("AWS4-HMAC-SHA256 Credential=AKIDBASE/")) << auth;
    // The scope of the signature names the service `sts`, although the keys are wanted for a
    // Bedrock call. The region is the one the provider was given.
    EXPECT_NE(auth.find("/us-east-1/sts/aws4_request"), std::string::npos) << auth;
    EXPECT_EQ(h.signer(1), "ASIADEV");
    EXPECT_EQ(h.bedrock.requests().at(1).header("x-amz-security-token"), "tdev");

    // A role whose source is itself a role: two exchanges, the second signed by the first's keys.
    h.env.set("AWS_PROFILE", "top");
    // This new provider has none of the keys kept by `p`, so it repeats the `dev` exchange before
    // asking for `top`. The STS server counts on from before: request 0 was the first part of the
    // test, 1 and 2 belong to this one. The Bedrock index likewise moves to 2.
    ASSERT_TRUE(h.provider()->chat(hello()).wait());
    asked = sts.requests();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(asked[2].header("authorization").value_or("").starts_with("AWS4-HMAC-SHA256 Credential=ASIADEV/"));
    EXPECT_EQ(h.signer(2), "ASIATOP");

    // A helper program as the source.
    h.env.set("AWS_PROFILE", "tooled");
    FakeRunner fake;
    fake.answer = [] { return aws::HelperOutput{0, process_json(), ""}; };
    ASSERT_TRUE(h.provider(fake.runner())->chat(hello()).wait());
    asked = sts.requests();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_TRUE(asked[3].header("authorization").value_or("").starts_with("AWS4-HMAC-SHA256 Credential=ASIAPROC/"));
    // The helper's keys are temporary, so their session token has to accompany the request to STS
    // as well; the signature alone would not be enough.
    EXPECT_EQ(asked[3].header("x-amz-security-token"), "proctoken");

    // A profile that names itself as its source uses its own keys.
    h.env.set("AWS_PROFILE", "self");
    ASSERT_TRUE(h.provider()->chat(hello()).wait());
    asked = sts.requests();
    // Just one more exchange: naming itself does not send the lookup round in circles, unlike the
    // two-profile loop in the next test.
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_TRUE(asked[4].header("authorization").value_or("").starts_with("AWS4-HMAC-SHA256 Credential=AKIDSELF/"));
}

TEST(AssumeRole, BrokenProfilesAndRefusalsAreSaidPlainly) {
    struct Case {
        const char* profile;
        std::string error;
        std::size_t sts_requests;
    };
    // The first four cases are settled from the files alone, so STS is not asked. `loop-a` and
    // `loop-b` name each other; the limit of 8 links ends the walk, and the error names the
    // profile where it began. `nothing` exists but holds only a region, which counts as having no
    // keys. Only `refused` gets as far as STS, and the message inside its XML answer is passed on.
    const std::vector<Case> cases = {
        {"lonely", "profile `lonely` has a role_arn but no source_profile", 0},
        {"ec2", "profile `ec2` takes its role's credentials from credential_source, which is not read; name a "
                "source_profile instead",
         0},
        {"empty", "profile `empty` takes its credentials from source_profile `nothing`, which has none", 0},
        {"loop-a", "profile `loop-a` is part of a source_profile chain longer than 8 links (or a loop)", 0},
        {"refused", "STS gave no credentials for role `arn:aws:iam::1:role/no`: Not authorized (status 403)", 1},
    };
    for (const auto& c : cases) {
        ChainHome h;
        ts::HttpServer sts;
        sts.set_handler([](const ts::RecordedRequest&) {
            return ts::Response::text(403, "<ErrorResponse><Error><Message>Not authorized</Message></Error></ErrorResponse>");
        });
        h.env.set("AWS_ENDPOINT_URL_STS", sts.base_url());
        h.home.write(".aws/config", "[profile lonely]\nrole_arn = arn:aws:iam::1:role/x\n"
                                    "[profile ec2]\nrole_arn = arn:aws:iam::1:role/x\ncredential_source = Ec2InstanceMetadata\n"
                                    "[profile empty]\nrole_arn = arn:aws:iam::1:role/x\nsource_profile = nothing\n"
                                    "[profile nothing]\nregion = us-east-1\n"
                                    "[profile loop-a]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = loop-b\n"
                                    "[profile loop-b]\nrole_arn = arn:aws:iam::1:role/b\nsource_profile = loop-a\n"
                                    "[profile refused]\nrole_arn = arn:aws:iam::1:role/no\nsource_profile = keys\n"
                                    "[profile keys]\naws_access_key_id = AKIDK\naws_secret_access_key = s\n");
        h.env.set("AWS_PROFILE", c.profile);
        auto r = h.provider()->chat(hello()).wait();
        ASSERT_FALSE(r) << c.profile;
        EXPECT_EQ(r.error().text(), kFailed + c.error) << c.profile;
        // For the refused role this also shows that the exchange is tried once and not repeated
        // after a 403.
        EXPECT_EQ(sts.requests().size(), c.sts_requests) << c.profile;
        EXPECT_EQ(h.bedrock.connections(), 0) << c.profile;
    }
}

TEST(ContainerCredentials, EndpointWithTokenOnLoopback) {
    ChainHome h;
    ts::HttpServer agent;
    agent.set_handler([](const ts::RecordedRequest& r) {
        // The comparison is exact, so the line break that ends the token file must be removed
        // before the token is sent. The token variable holds a different value, which would be
        // answered with 401 if it were used instead of the file.
        if (r.header("authorization") != "container-token") return ts::Response::json(401, R"({"message":"no"})");
        return ts::Response::json(200, R"({"AccessKeyId":"ASIACONT","SecretAccessKey":"contSECRET","Token":"ctok",
            "Expiration":"2099-01-01T00:00:00Z"})");
    });
    h.env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", agent.base_url() + "/v1/credentials");
    h.env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", h.home.write("token", "container-token\n").string());
    h.env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "ignored-when-the-file-is-set");
    // One provider serves both chats, and the single request counted below shows that the
    // container's keys are kept too.
    auto p = h.provider();
    ASSERT_TRUE(p->chat(hello()).wait());
    ASSERT_TRUE(p->chat(hello()).wait());
    auto asked = agent.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "GET");
    EXPECT_EQ(asked[0].target, "/v1/credentials");
    EXPECT_EQ(h.signer(1), "ASIACONT");
    EXPECT_EQ(h.bedrock.requests().at(1).header("x-amz-security-token"), "ctok");

    // Keys of the profile come before the container.
    h.home.write(".aws/credentials", "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n");
    // A new provider is needed because `p` would go on using the container's keys. The agent's
    // count stays at 1, so it was not even asked once the profile had a pair.
    ASSERT_TRUE(h.provider()->chat(hello()).wait());
    EXPECT_EQ(agent.requests().size(), 1u);
    EXPECT_EQ(h.signer(2), "AKIDFILE");

    // A refused token is the agent's answer, said as such.
    h.home.write(".aws/credentials", "");
    h.env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", h.home.write("token", "stale").string());
    auto r = h.provider()->chat(hello()).wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kFailed + "the container credentials endpoint gave no credentials: no (status 401)");
}

TEST(ContainerCredentials, OnlyThisMachineTheAgentOrHttps) {
    struct Case {
        const char* full_uri;
        std::expected<std::string, std::string> url;
    };
    const std::string plain = "AWS_CONTAINER_CREDENTIALS_FULL_URI may only use plain http to this machine or the "
                              "container agent, not to ";
    const std::vector<Case> cases = {
        {"http://127.0.0.1:9911/creds", "http://127.0.0.1:9911/creds"},
        {"http://127.1.2.3/creds", "http://127.1.2.3/creds"},
        {"http://localhost/creds", "http://localhost/creds"},
        {"http://[::1]:80/creds", "http://[::1]:80/creds"},
        {"http://169.254.170.23/v1/credentials", "http://169.254.170.23/v1/credentials"},
        {"https://creds.example.com/x", "https://creds.example.com/x"},
        {"http://creds.example.com/x", std::unexpected(plain + "creds.example.com")},
        {"http://127.0.0.1.example.com/x", std::unexpected(plain + "127.0.0.1.example.com")},
        {"http://10.0.0.5/x", std::unexpected(plain + "10.0.0.5")},
        {"http://127.0.0.1@evil.example/x", std::unexpected(std::string("AWS_CONTAINER_CREDENTIALS_FULL_URI is not an "
                                                                        "http or https address: "
                                                                        "http://127.0.0.1@evil.example/x"))},
        {"file:///etc/passwd", std::unexpected(std::string("AWS_CONTAINER_CREDENTIALS_FULL_URI is not an http or "
                                                           "https address: file:///etc/passwd"))},
    };
    ChainHome h;
    for (const auto& c : cases) {
        h.env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", c.full_uri);
        // The answer has three outcomes: an error, no endpoint configured, or an endpoint. Hence
        // the double check below, first for an error and then for an empty value. Nothing is sent
        // over the network here.
        auto e = aws::container_endpoint();
        if (c.url) {
            ASSERT_TRUE(e && *e) << c.full_uri << ": " << (e ? "" : e.error());
            EXPECT_EQ((*e)->url, *c.url);
        } else {
            ASSERT_FALSE(e) << c.full_uri;
            EXPECT_EQ(e.error(), c.url.error());
        }
    }
    // The relative form goes to the container agent's fixed address, and wins over the full one.
    h.env.set("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc");
    // Inside a header, this line break would begin a second header line. It is reported as an
    // error, whereas the blanks around ` tok ` further down are simply trimmed.
    h.env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "line\r\nX-Injected: 1");
    auto split = aws::container_endpoint();
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error(), "the container authorization token holds a line break");
    h.env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", " tok ");
    auto relative = aws::container_endpoint();
    ASSERT_TRUE(relative && *relative);
    EXPECT_EQ((*relative)->url, "http://169.254.170.2/v2/credentials/abc");
    EXPECT_EQ((*relative)->authorization, "tok");
}

TEST(InstanceMetadata, SessionTokenThenRoleThenKeysOnLoopback) {
    ChainHome h;
    ts::HttpServer imds;
    // Enforces the order of the exchange. A PUT yields the session token, and any GET without that
    // token gets 401. The role name comes with a line break that must be trimmed, or the last
    // request would miss its exact path and get 404.
    imds.set_handler([](const ts::RecordedRequest& r) {
        if (r.method == "PUT" && r.target == "/latest/api/token") {
            if (r.header("x-aws-ec2-metadata-token-ttl-seconds") != "21600") return ts::Response::text(400, "");
            return ts::Response::text(200, "imds-session");
        }
        if (r.header("x-aws-ec2-metadata-token") != "imds-session") return ts::Response::text(401, "");
        if (r.target == "/latest/meta-data/iam/security-credentials/") return ts::Response::text(200, "bedrock-role\n");
        if (r.target == "/latest/meta-data/iam/security-credentials/bedrock-role")
            return ts::Response::text(200, R"({"Code":"Success","AccessKeyId":"ASIAIMDS","SecretAccessKey":"imdsSECRET",
                "Token":"itok","Expiration":"2099-01-01T00:00:00Z"})");
        return ts::Response::text(404, "");
    });
    // The trailing slash must not be doubled when a path is appended, since the handler compares
    // whole paths. The next line undoes the switch-off made by `ChainHome`.
    h.env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.base_url() + "/");
    h.env.set("AWS_EC2_METADATA_DISABLED", "false");
    auto p = h.provider();
    ASSERT_TRUE(p->chat(hello()).wait());
    ASSERT_TRUE(p->chat(hello()).wait());
    auto asked = imds.requests();
    // Token, role name and keys make three requests for two chats, so the second chat used the
    // kept keys.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].method, "PUT");
    EXPECT_EQ(asked[1].method, "GET");
    EXPECT_EQ(asked[2].target, "/latest/meta-data/iam/security-credentials/bedrock-role");
    EXPECT_EQ(h.signer(1), "ASIAIMDS");
    EXPECT_EQ(h.bedrock.requests().at(1).header("x-amz-security-token"), "itok");

    // A service that gives no token is no instance: the user hears what was looked for.
    imds.set_handler([](const ts::RecordedRequest&) { return ts::Response::text(404, ""); });
    // Only a new provider asks the service again. The start and end of the text are checked
    // separately, leaving the list of other places searched free to change.
    auto r = h.provider()->chat(hello()).wait();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(kFailed + "no AWS credentials were found")) << r.error().text();
    EXPECT_TRUE(r.error().text().ends_with("; the instance metadata service at " + imds.base_url() +
                                           " gave no session token (status 404)"))
        << r.error().text();
}

TEST(InstanceMetadata, UnreachableOrDisabled) {
    ChainHome h;
    std::string closed;
    {
        // Lives just long enough to lend its address; after the block nothing should be listening
        // there, so the connection fails quickly.
        ts::HttpServer gone;
        closed = gone.base_url();
    }
    h.env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", closed);
    // `no` does not switch the service off, while `TRUE` below does, in capitals as well as in
    // small letters.
    h.env.set("AWS_EC2_METADATA_DISABLED", "no");
    auto r = h.provider()->chat(hello()).wait();
    ASSERT_FALSE(r);
    const std::string text = r.error().text();
    EXPECT_TRUE(text.starts_with(kFailed + "no AWS credentials were found")) << text;
    // Stops at the opening bracket because the reason inside comes from the network layer and may
    // differ between systems.
    EXPECT_NE(text.find("; the instance metadata service at " + closed + " did not answer either ("), std::string::npos)
        << text;

    h.env.set("AWS_EC2_METADATA_DISABLED", "TRUE");
    EXPECT_EQ(aws::instance_metadata_endpoint(), std::nullopt);
    auto off = h.provider()->chat(hello()).wait();
    ASSERT_FALSE(off);
    // When the service is switched off, the error must not mention it, as it was never tried.
    EXPECT_EQ(off.error().text().find("instance metadata"), std::string::npos) << off.error().text();
}

TEST(ProfileKeys, APairComesWholeFromOneFileThroughTheChain) {
    ChainHome h;
    h.home.write(".aws/credentials", "[work]\naws_access_key_id = AKIDHALF\n");
    h.home.write(".aws/config", "[profile work]\naws_access_key_id = AKIDCONF\naws_secret_access_key = s2\n");
    h.env.set("AWS_PROFILE", "work");
    // The credentials file has an id without a secret. Filling the gap from the config file would
    // pair `AKIDHALF` with `s2`, which do not belong together; the half pair is passed over and
    // both values come from the config file.
    ASSERT_TRUE(h.provider()->chat(hello()).wait());
    EXPECT_EQ(h.signer(0), "AKIDCONF");
}

TEST(CredentialProcess, ASlowHelperNeverHoldsTheCallersThread) {
    ChainHome h;
    h.env.set("AWS_PROFILE", "tool");
    h.home.write(".aws/config", "[profile tool]\ncredential_process = helper\n");
    // Keeps the completion callback after the runner has returned, so the test decides when the
    // helper ends.
    aws::HelperDone held;
    auto p = h.provider([&](std::vector<std::string>, std::chrono::milliseconds, aws::HelperDone done) {
        held = std::move(done); // still running
    });
    std::atomic<int> wakes{0};
    {
        auto call = p->chat(hello());
        // The first poll must return unfinished instead of waiting for the helper. The check after
        // it shows that the helper had been started by then.
        EXPECT_FALSE(call.poll([&] { ++wakes; }));
        ASSERT_TRUE(held);
    } // the caller gave up
    held(aws::HelperOutput{0, process_json(), ""}); // the helper ends after its call is gone
    // The late answer arrives after the call was destroyed. It must neither wake the caller that
    // gave up nor go on to send the Bedrock request.
    EXPECT_EQ(wakes.load(), 0);
    EXPECT_EQ(h.bedrock.connections(), 0);
}
