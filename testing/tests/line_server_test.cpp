/*
 * Drives LineServer over a real socket with blocking calls: one client sends two lines, reads the
 * replies in order, then gets a broadcast on the same connection.
 */
#include "testing/line_server.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace ts = testing_support;

namespace {
int connect_to(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never written, so the path stays
    // null-terminated even when cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one byte at a time so that nothing past the line feed is lost to the next call. Returns
// what it has when the peer closes.
std::string read_line(int fd) {
    std::string out;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') out += c;
    return out;
}
} // namespace

TEST(LineServer, AnswersEachLineAndRecordsIt) {
    ts::LineServer peer;
    peer.set_handler([](const std::string& line) {
        return std::vector<std::string>{R"({"echo":)" + line + "}", R"({"done":true})"};
    });
    int fd = connect_to(peer.path());
    ASSERT_GE(fd, 0);
    // Both requests go in one write, so the server has to split them itself.
    std::string req = "{\"id\":1}\n{\"id\":2}\n";
    ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<long>(req.size()));
    EXPECT_EQ(read_line(fd), R"({"echo":{"id":1}})");
    EXPECT_EQ(read_line(fd), R"({"done":true})");
    EXPECT_EQ(read_line(fd), R"({"echo":{"id":2}})");
    EXPECT_EQ(read_line(fd), R"({"done":true})");
    ASSERT_TRUE(peer.wait_for_lines(2));
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{R"({"id":1})", R"({"id":2})"}));

    peer.broadcast(R"({"event":"tick"})");
    EXPECT_EQ(read_line(fd), R"({"event":"tick"})");
    EXPECT_EQ(peer.connections(), 1);
    ::close(fd);
}
