#pragma once
// A fake peer on a Unix-domain socket that speaks one JSON document per line.
//
// The handler receives each line the client sends (without its line feed) and
// returns the lines to answer with; the server appends the line feeds. It
// records every line and counts connections. The socket lives in a folder of
// its own unless a path is given.
//
//     testing_support::LineServer peer;
//     peer.set_handler([](const std::string& line) {
//         return std::vector<std::string>{R"({"id":1,"ok":true})"};
//     });
//     ... connect the client to peer.path() ...

#include "testing/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class LineServer {
public:
    using Handler = std::function<std::vector<std::string>(const std::string& line)>;

    LineServer();
    explicit LineServer(std::filesystem::path socket_path);
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const;
    void set_handler(Handler handler);

    // Sends `line` (a line feed is appended) to every open connection.
    void broadcast(const std::string& line);

    [[nodiscard]] std::vector<std::string> lines() const;
    [[nodiscard]] int connections() const;
    [[nodiscard]] int open_connections() const;
    bool wait_for_lines(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    struct State;

private:
    std::optional<TempDir> dir_;
    std::shared_ptr<State> state_;
};

} // namespace testing_support
