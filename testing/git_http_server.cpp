/*
 * Serves bare Git repositories over HTTP for tests by handing each authorized request to `git
 * http-backend`, a CGI program. The constructor installs answer as the handler of `http_`; it
 * checks the path and credentials, builds the CGI environment and turns the program's output into
 * a Response. create and tip work on the same folders under `root_` directly. All of them start
 * git through run, so git must be on the PATH.
 */
#include "testing/git_http_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

// Status -1 covers a program that could not be started as well as one killed by a signal.
struct Ran {
    int status = -1;
    std::string out;
};

// Runs the program with `input` on its standard input and its output
// captured; `env` replaces the environment when given.
Ran run(const std::vector<std::string>& argv, std::string_view input,
        const std::optional<std::vector<std::string>>& env = std::nullopt) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the spare pipe ends out of the child, while the dup2 copies on 0 and 1
    // survive. A child holding in[1] would never see its input end; likewise the parent must close
    // out[1] after spawning, or the read loop never ends.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // These arrays point into the caller's strings and need a closing null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    Ran ran;
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return ran;
    }
    // Input is written on its own thread because both pipes have limited room: with one thread,
    // the child could block on output while this side blocks on input. The view stays valid
    // because the thread is joined before returning.
    std::thread feeder([fd = in[1], input] {
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    std::array<char, 65536> buf{};
    for (;;) {
        const ssize_t n = ::read(out[0], buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ran.out.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    feeder.join();
    int status = 0;
    // Waiting comes after the output is drained, so the child cannot be stuck on a full pipe.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// The bytes of standard Base64 text; stops at the first other character.
std::string from_base64(std::string_view text) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned group = 0;
    int bits = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string_view::npos) break;
        // At most 6 bits are left over between characters, so the 24-bit mask loses nothing still
        // needed. For "TWE=", T and W make 12 bits and yield "M", E brings the remaining 4 to 10
        // and yields "a", and "=" ends the loop with 2 bits dropped.
        group = ((group << 6) | static_cast<unsigned>(at)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

constexpr std::string_view kPrefix = "/kilnor/git";

} // namespace

std::string git_in(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git", "-C", folder.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran ran = run(argv, {});
    // Failure and empty output both come back as an empty string.
    if (ran.status != 0) return {};
    while (!ran.out.empty() && (ran.out.back() == '\n' || ran.out.back() == ' ')) ran.out.pop_back();
    return ran.out;
}

GitHttpServer::GitHttpServer(std::string token, std::string user) : token_(std::move(token)), user_(std::move(user)) {
    http_.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

std::filesystem::path GitHttpServer::create(std::string_view owner, std::string_view name) {
    const auto folder = root_.path() / owner / (std::string(name) + ".git");
    std::filesystem::create_directories(folder);
    if (run({"git", "init", "-q", "--bare", "-b", "main", folder.string()}, {}).status != 0)
        throw std::runtime_error("git init --bare failed in " + folder.string());
    return folder;
}

// The full refs/heads/ name keeps a tag of the same name from matching. A missing branch gives an
// empty string.
std::string GitHttpServer::tip(std::string_view owner, std::string_view name, std::string_view branch) const {
    return git_in(root_.path() / owner / (std::string(name) + ".git"),
                  {"rev-parse", "--verify", "-q", "refs/heads/" + std::string(branch)});
}

Response GitHttpServer::answer(const RecordedRequest& request) {
    std::string_view target = request.target;
    // Other paths are answered before the credential check, so they need no token and are not
    // counted.
    if (!target.starts_with(kPrefix)) return others_ ? others_(request) : Response::text(404, "not a git path\n");
    target.remove_prefix(kPrefix.size());
    // "/kilnor/git/a/b.git/info/refs?service=x" becomes the path "/a/b.git/info/refs" and the
    // query "service=x".
    const std::size_t query = target.find('?');
    const std::string path_info(target.substr(0, query));
    const std::string query_string(query == std::string_view::npos ? std::string_view{} : target.substr(query + 1));

    // Basic "{user}:{token}": any user name will do unless one was fixed.
    const auto auth = request.header("authorization");
    bool allowed = false;
    if (auth && auth->starts_with("Basic ")) {
        const std::string pair = from_base64(std::string_view(*auth).substr(6));
        // Splitting at the first colon lets the token contain colons, but not the user name.
        const std::size_t colon = pair.find(':');
        allowed = colon != std::string::npos && pair.substr(colon + 1) == token_ &&
                  (user_.empty() || pair.substr(0, colon) == user_);
    }
    if (!allowed)
        return Response::text(401, "authentication required\n").with_header("www-authenticate", "Basic realm=\"kilnor\"");
    ++authorized_;
    if (watch_) watch_(request);

    // Only PATH is inherited, so Git settings in the test's own environment do not reach the
    // backend.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).starts_with("PATH=")) env.emplace_back(*e);
    env.push_back("GIT_PROJECT_ROOT=" + root_.path().string());
    // The backend otherwise serves only repositories holding an export marker file, which create
    // does not write.
    env.push_back("GIT_HTTP_EXPORT_ALL=1");
    // With a remote user set, http-backend accepts pushes by default.
    env.push_back("REMOTE_USER=forge");
    env.push_back("REMOTE_ADDR=127.0.0.1");
    env.push_back("PATH_INFO=" + path_info);
    env.push_back("QUERY_STRING=" + query_string);
    env.push_back("REQUEST_METHOD=" + request.method);
    env.push_back("CONTENT_LENGTH=" + std::to_string(request.body.size()));
    if (auto type = request.header("content-type")) env.push_back("CONTENT_TYPE=" + *type);
    // The body is passed on still compressed, so the backend must be told its encoding.
    if (auto encoding = request.header("content-encoding")) env.push_back("HTTP_CONTENT_ENCODING=" + *encoding);
    if (auto protocol = request.header("git-protocol")) env.push_back("GIT_PROTOCOL=" + *protocol);
    Ran ran = run({"git", "http-backend"}, request.body, env);
    // A failing run that did print something is still parsed, since it may carry its own status.
    if (ran.status != 0 && ran.out.empty()) return Response::text(500, "git http-backend failed\n");

    // The head ends at the first blank line, looked for with CRLF endings and then with bare
    // newlines; `skip` is the length of the separator found. With neither, there are no headers
    // and no body.
    const std::size_t end = ran.out.find("\r\n\r\n");
    const std::size_t gap = end == std::string::npos ? ran.out.find("\n\n") : end;
    const std::size_t skip = end == std::string::npos ? 2 : 4;
    Response response;
    // CGI programs may leave out Status on success, so 200 stands unless one appears. For "404 Not
    // Found", atoi stops at the space and gives 404.
    response.status = 200;
    std::string_view head(ran.out.data(), gap == std::string::npos ? 0 : gap);
    while (!head.empty()) {
        const std::size_t eol = head.find('\n');
        std::string_view line = head.substr(0, eol);
        if (line.ends_with('\r')) line.remove_suffix(1);
        head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        std::string value(line.substr(colon + 1));
        while (value.starts_with(' ')) value.erase(0, 1);
        if (name == "Content-Length") continue; // the server frames the body itself
        if (name == "Status") {
            response.status = std::atoi(value.c_str());
            continue;
        }
        response.headers.emplace_back(std::move(name), std::move(value));
    }
    if (gap != std::string::npos) response.chunks.push_back({ran.out.substr(gap + skip), {}});
    return response;
}

} // namespace testing_support
