// `fetch` in the built-in machine's shell: the body a listed site answers,
// and the refusal, naming the site, for one the machine may not reach.
#include "machines/builtin/tests/builtin_machine.hpp"

#include "machines/net/machine_net.hpp"
#include "machines/net/machine_net_handle.hpp"

#include "platform/net_lookup.hpp"
#include "testing/http_server.hpp"

namespace tallowin::machines::builtin {
namespace {

using namespace testing_machine;

// The machine of the fixture with api.example.com listed for it; the site's
// public address is dialled on a loopback server, as production never would.
class BuiltinMachineOnTheNet : public BuiltinMachine {
  protected:
    // Runs before the machine starts, so the network is in the context when it boots. The options
    // make the machine accept the test server's certificate and dial its port in place of 443.
    void before_boot(BootContext& context) override {
        LocalEgressOptions options;
        options.ca_file = site.ca_file();
        options.dial_port = site.port();
        // The real check runs first and its refusal is passed on unchanged. Only a target that it
        // accepts is sent to the loopback server, so the private address below is still refused
        // for the real reason.
        options.check = [](const SiteRefusals& refusals, const EgressTarget& target) {
            auto checked = MachineNet::check_target(refusals, target, {});
            if (!checked) return checked;
            return std::expected<std::vector<IpAddress>, EgressError>(std::vector{*platform::parse_ip("127.0.0.1")});
        };
        // inside.example.com has only a private address here; every other name gets the same
        // public one.
        const NetSource table{.networks = [] { return std::vector<LocalNetwork>{}; },
                              .resolve = [](std::string_view name, std::uint16_t)
                                  -> std::expected<std::vector<IpAddress>, std::string> {
                                  if (name == "inside.example.com")
                                      return std::vector{*platform::parse_ip("10.1.2.3")};
                                  return std::vector{*platform::parse_ip("81.2.69.10")};
                              }};
        // inside.example.com is listed twice because `fetch` uses the default port and `connect`
        // asks for port 7. Without both entries, the refusal would be about the list and not about
        // the address.
        network = MachineNet::start("lab",
                                    MachineNet::site_entries("api.example.com inside.example.com "
                                                             "inside.example.com:7/tcp")
                                        .entries,
                                    table, options,
                                    [](std::chrono::seconds, std::function<void()>) {});
        network.attach(context);
    }

    // The certificate carries the site's name, although the connection goes to 127.0.0.1. Declared
    // before the network, the server is destroyed after it.
    testing_support::HttpServer site{testing_support::HttpServer::Options{
        .tls = true, .bind_address = "127.0.0.1", .dns_names = {"api.example.com"}}};
    MachineNetHandle network;
};

TEST_F(BuiltinMachineOnTheNet, FetchShowsAListedSitesAnswerAndSaysWhyAnotherIsRefused) {
    // The answer is queued before the command, since run() returns only once the shell has its
    // reply.
    site.enqueue(testing_support::Response::text(200, "hello from the site\n"));
    EXPECT_EQ(run("fetch https://api.example.com/hello"), "hello from the site\r\n");
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.requests()[0].target, "/hello");

    site.enqueue(testing_support::Response::text(404, "gone\n"));
    // An error status doesn't hide the body: the page is shown first, then the status on a line of
    // its own.
    EXPECT_EQ(run("fetch https://api.example.com/old"), "gone\r\nfetch: the site answered 404\r\n");

    // None of these may reach the server: an unlisted site, a missing address, and a listed name
    // with only a private address, tried through both commands.
    const std::pair<std::string, std::string> refused[] = {
        {"fetch https://other.example/", "fetch: this machine isn't allowed to reach other.example\r\n"},
        {"fetch", "fetch: give one address, https://<site>/<path>\r\n"},
        // Listed, but it resolves only to a private address: the machine's own reason, not "try again".
        {"fetch https://inside.example.com/",
         "fetch: inside.example.com points only at private addresses, and a machine is not connected to those\r\n"},
        {"connect inside.example.com 7",
         "connect: inside.example.com points only at private addresses, and a machine is not connected to those\r\n"},
    };
    for (const auto& [line, said] : refused)
        EXPECT_EQ(run(line), said) << line;
    // The two requests are /hello and /old from above.
    EXPECT_EQ(site.requests().size(), 2u) << "nothing was sent for a refused fetch";
}

// Uses the plain fixture, with no network attached. The message speaks of the computer, not of one
// site, because there is no list to be missing from.
TEST_F(BuiltinMachine, FetchOnAComputerThatLendsNoInternetSaysSo) {
    EXPECT_EQ(run("fetch https://api.example.com/"), "fetch: this computer lends no internet access\r\n");
}

} // namespace
} // namespace tallowin::machines::builtin
