// Signatures checked against an independent implementation: Debian's
// AWS::Signature4 Perl module, run on the same requests.
#include "halvane/sigv4.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace halvane;

namespace {

// The arguments are positional, so their order must match the command built in the test below:
// method, URL, body, region, service, both keys, date, then header names and values in turn.
// push_header keeps a repeated name as a second header instead of replacing the first. Only the
// Authorization value is printed, without a newline, so the output can be compared as it is.
constexpr const char* kOracle = R"PERL(
use strict; use warnings; use AWS::Signature4; use HTTP::Request;
my ($method, $url, $body, $region, $service, $ak, $sk, $datetime, @hdrs) = @ARGV;
{ no warnings 'redefine';
  # The module guesses the service from the host name; the request names it.
  *AWS::Signature4::_scope = sub { my ($self, $request) = @_;
    my ($date) = $self->_datetime($request) =~ /^(\d+)T/; "$date/$region/$service/aws4_request" }; }
my $req = HTTP::Request->new($method => $url);
$req->content($body);
while (@hdrs) { my $k = shift @hdrs; my $v = shift @hdrs; $req->push_header($k => $v); }
$req->header('x-amz-date' => $datetime);
AWS::Signature4->new(-access_key => $ak, -secret_key => $sk)->sign($req, $region);
print $req->header('Authorization');
)PERL";

// Wraps a text as one word for the shell. Inside single quotes nothing is special but the quote
// itself, so that one closes the word, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'. An empty text becomes '', which keeps an empty body in its place among the arguments.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns what the command wrote to standard output, or an empty text if it could not be started.
// The exit status is not reported, so callers judge by the text alone.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

struct Case {
    const char* name;
    std::string method, url, body;
    aws::Headers headers;
    std::optional<std::string> token;
    // Rows are filled by position, so one that names another service has to give the region as
    // well.
    std::string region = "us-east-1", service = "bedrock";
};

} // namespace

TEST(SigV4, MatchesAnIndependentSigner) {
    // An ASSERT, because without the module every comparison below would be against an empty text.
    ASSERT_EQ(run("perl -MAWS::Signature4 -e 'print 1' 2>/dev/null"), "1")
        << "AWS::Signature4 is not installed (scripts/setup installs it)";
    testing_support::TempDir dir("sigv4");
    auto script = dir.write("oracle.pl", kOracle);

    // Each row stresses another part of what is signed: a token, a query with a repeated key out
    // of order, an empty body, and header values with extra blanks under one name in two
    // spellings.
    const std::vector<Case> cases = {
        {"converse", "POST", "https://bedrock-runtime.us-east-1.amazonaws.com/model/claude-v1/converse",
         R"({"messages":[]})", {{"content-type", "application/json"}}, std::nullopt},
        {"session token", "POST", "https://bedrock-runtime.eu-west-3.amazonaws.com/model/m/converse-stream", "{}",
         {{"content-type", "application/json"}, {"accept", "application/vnd.amazon.eventstream"}}, "FwoGZXIvYXdzEJr//token=",
         "eu-west-3"},
        {"query and empty body", "GET", "https://sts.amazonaws.com/?Version=2011-06-15&Action=AssumeRoleWithWebIdentity&b=x%20y&a=2&a=1",
         "", {}, std::nullopt, "us-east-1", "sts"},
        {"white space folded, repeated headers joined", "POST", "https://example.amazonaws.com/a/b.c~d_e-f",
         "body", {{"X-Custom", "  one   two  "}, {"x-custom", "three"}, {"Content-Type", "text/plain"}}, std::nullopt},
    };
    // The same moment is written out as 20260102T030405Z in the Perl command and as 20260102 in
    // the expected prefix, so the three change together.
    const auto when = std::chrono::system_clock::time_point{std::chrono::seconds(1767323045)}; // 2026-01-02T03:04:05Z
    const aws::Credentials base{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt};
    for (const auto& c : cases) {
        aws::Credentials creds = base;
        creds.session_token = c.token;
        // A copy, since signing adds its own headers to the list. The Perl side needs the list as
        // it was before.
        aws::Headers mine = c.headers;
        aws::sign(c.method, c.url, mine, c.body, creds, {c.region, c.service}, when);
        std::string authorization;
        for (const auto& [k, v] : mine)
            if (k == "Authorization") authorization = v;

        std::string cmd = "perl " + quote(script.string()) + " " + quote(c.method) + " " + quote(c.url) + " " +
                          quote(c.body) + " " + quote(c.region) + " " + quote(c.service) + " " +
                          quote(creds.access_key_id) + " " + quote(creds.secret_access_key) + " 20260102T030405Z";
        for (const auto& [k, v] : c.headers) cmd += " " + quote(k) + " " + quote(v);
        // The script hands its signer only the two keys, so the token reaches it as an ordinary
        // header and is signed as one.
        if (c.token) cmd += " X-Amz-Security-Token " + quote(*c.token);
        EXPECT_EQ(authorization, run(cmd)) << c.name;
        // Needed beside the comparison: if neither side yielded a header, two empty texts would be
        // equal.
        EXPECT_TRUE(authorization.starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260102/")) << c.name;
    }
}

TEST(SigV4, AddsDateTokenAndNeverTheSecret) {
    aws::Headers h;
    aws::sign("POST", "http://127.0.0.1:8080/model/a%3Ab/converse", h, "{}", {"AK", "SECRET", "TOKEN"},
              {"us-east-1", "bedrock"}, std::chrono::system_clock::time_point{std::chrono::seconds(1767323045)});
    // The date, the token and the authorization. The host is signed too, but it is not added to
    // the list.
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"x-amz-date", "20260102T030405Z"}));
    EXPECT_EQ(h[1], (std::pair<std::string, std::string>{"x-amz-security-token", "TOKEN"}));
    // The closing comma pins the end of the list, so one more signed header would fail here.
    EXPECT_TRUE(h[2].second.find("SignedHeaders=host;x-amz-date;x-amz-security-token,") != std::string::npos) << h[2].second;
    for (const auto& [k, v] : h) EXPECT_EQ(v.find("SECRET"), std::string::npos);
}

TEST(SigV4, StoredVectorsFromAnIndependentSigner) {
    // Made with the Perl module above, which signs the path as it is given: it
    // was handed the path encoded once more ("%253A"), as AWS signs every
    // service but S3. So these hold without Perl, and a path encoded only
    // once (Signature=58e25072…) fails them.
    struct Vector {
        const char* name;
        std::string method, url, body, region, service;
        aws::Headers headers;
        std::string signature;
    };
    // In the second row role_name stands before account_id, while the signature covers the query
    // sorted by name. A signer that kept the order of the URL would get another result.
    const std::vector<Vector> vectors = {
        {"model id with a colon", "POST",
         "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse",
         R"({"messages":[]})", "us-east-1", "bedrock", {{"content-type", "application/json"}},
         "663ddd65b03a7249602e254d0d0856b7152231c05065b092f35374d151c4c98f"},
        {"query holding a plus, out of order", "GET",
         "https://portal.sso.eu-west-1.amazonaws.com/federation/credentials?role_name=Bedrock%2BUser&account_id=111122223333",
         "", "eu-west-1", "awsssoportal", {},
         "9daedd62749b445ed85e625e9d56c5cf544e01c5d31090e4384786ee3b3a8a16"},
    };
    const auto when = std::chrono::system_clock::time_point{std::chrono::seconds(1767323045)};
    for (const auto& v : vectors) {
        aws::Headers h = v.headers;
        aws::sign(v.method, v.url, h, v.body, {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt},
                  {v.region, v.service}, when);
        std::string authorization;
        for (const auto& [k, value] : h)
            if (k == "Authorization") authorization = value;
        // Comparing the end is enough, as the signature is computed over the request, the date,
        // the region and the service together.
        EXPECT_TRUE(authorization.ends_with("Signature=" + v.signature)) << v.name << ": " << authorization;
    }
}
