/*
 * Exercises /net, where paths below a host folder become requests to another machine.
 * ScriptedFabric stands in for the far end: a test queues answers or refusals, which are used up
 * in order, and then inspects the recorded requests. The number of queued answers is therefore
 * part of what is tested, since it fixes how many requests an operation may send. NetMachine ties
 * the file tree, the far end and the machine's facts together.
 */
#include "fake_fabric.hpp"
#include "tree_kv.hpp"
#include "vortel-kernel/vfs/net.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace vortel_kernel;
using kernel_test::ScriptedFabric;
using kernel_test::Tree;
using NetMountKind = FsError::Kind;

constexpr std::uint64_t kNetNow = kernel_test::kTreeNow;
const NetworkNames kNetNames{"grants.meridel.net", "meridel.net", "hub.meridel.net"};

// A machine whose /net reaches a scripted far end.
struct NetMachine {
    Tree tree{{}};
    std::shared_ptr<ScriptedFabric> far = std::make_shared<ScriptedFabric>();
    MachineFacts facts = MachineFacts::unsigned_facts();
    // Refers into tree, so tree has to be declared, and thus built, before it.
    Vfs& vfs = *tree.vfs;

    explicit NetMachine(bool transport = true) {
        // The callback holds this and reads facts when called, so a test can change them later; it
        // also means the object must not be copied or moved. Passing false leaves the mount with a
        // null transport.
        vfs.net = std::make_shared<NetFiles>(transport ? far : nullptr, kNetNames, [this] { return facts; });
    }
    // Joins method, target and path, so listing the top of box reads as "GET box/_ls".
    [[nodiscard]] std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& r : far->seen)
            out.push_back(r.method + " " + r.target + r.path);
        return out;
    }
};

TEST(NetMount, WithoutATransportOnlyTheHostFoldersAnswer) {
    NetMachine m(false);
    EXPECT_EQ(m.vfs.lookup("/", "/net"), kNetInode);
    // A host folder gets its number without contact; only what lies below it needs a transport.
    const auto box = m.vfs.lookup("/", "/net/box");
    ASSERT_TRUE(box);
    EXPECT_GT(*box, kNetInode);
    EXPECT_EQ(m.vfs.path_of(*box), "/net/box");
    EXPECT_EQ(m.vfs.lookup("/", "/net/box/a").error(), FsError(NetMountKind::Other, "this machine is not on meridel.net"));
    EXPECT_EQ(m.vfs.read_dir("/", "/net")->size(), 0U);
    const auto root = *m.vfs.read_dir("/", "/");
    // The root listing leaves net out when there is no transport, although /net can still be
    // looked up.
    EXPECT_TRUE(std::ranges::none_of(root, [](const DirEntry& e) { return e.name == "net"; }));
    EXPECT_EQ(m.vfs.write_file("/", "/net/box/a", to_bytes("x"), kNetNow).error().text(),
              "this machine is not on meridel.net");
}

TEST(NetMount, AHostThatIsNoMachineNameIsNotFoundWithoutARequest) {
    NetMachine m;
    const std::string long_host(64, 'b');
    // A host name may not begin or end with a hyphen, hold an underscore or exceed 63 characters.
    // The 63 capital letters below are accepted, and that too sends no request.
    for (const std::string& host : std::vector<std::string>{"-box", "box-", "b_x", long_host}) {
        EXPECT_EQ(m.vfs.lookup("/", "/net/" + host + "/a").error(), FsError(NetMountKind::NotFound, "/net/" + host + "/a"));
        EXPECT_EQ(m.vfs.lookup("/", "/net/" + host).error(), FsError(NetMountKind::NotFound, "/net/" + host));
    }
    EXPECT_TRUE(m.vfs.lookup("/", "/net/" + std::string(63, 'B')));
    EXPECT_TRUE(m.far->seen.empty());
    EXPECT_TRUE(std::ranges::any_of(*m.vfs.read_dir("/", "/"), [](const DirEntry& e) { return e.name == "net"; }));
}

TEST(NetMount, AListingBecomesEntriesWithNumbersThatLastUntilTheDiskChanges) {
    NetMachine m;
    // Fields are name, kind, size and time, split by tabs. Six lines give five entries, sorted by
    // name: the bare "note" is dropped, while the last line has an empty name and so comes first.
    // +7 reads as 7, -7 and 7x as 0, and a kind other than d makes a file.
    const std::string body = "b.txt\tf\t+7\t1700000000000\na\td\t0\t0\r\nnote\nneg\tf\t-7\t1\nodd\tx\t7x\n\tf\t1\t1";
    m.far->answer(200, body);
    const auto listing = m.vfs.read_dir("/", "/net/box");
    ASSERT_TRUE(listing) << listing.error().text();
    ASSERT_EQ(listing->size(), 5U);
    EXPECT_EQ(m.sent(), (std::vector<std::string>{"GET box/_ls"}));
    const auto& entries = *listing;
    EXPECT_EQ(entries[0].name, "");
    // The listing carries no modes; folders get 0755 and files 0644.
    EXPECT_EQ(entries[1], (DirEntry{"a", std::nullopt, entries[1].ino, 0, 0, 0755, true}));
    EXPECT_EQ(entries[2], (DirEntry{"b.txt", std::nullopt, entries[2].ino, 7, 1700000000000, 0644, false}));
    EXPECT_EQ(entries[3].size, 0U);
    EXPECT_EQ(entries[4].size, 0U);
    EXPECT_FALSE(entries[4].is_dir);
    EXPECT_EQ(m.vfs.path_of(entries[2].ino), "/net/box/b.txt");

    // A known folder answers from memory; a file is confirmed by its parent's listing.
    EXPECT_EQ(m.vfs.lookup("/", "/net/box/a"), entries[1].ino);
    EXPECT_EQ(m.far->seen.size(), 1U);
    m.far->answer(200, body);
    EXPECT_EQ(m.vfs.lookup("/", "/net/box/b.txt"), entries[2].ino);
    // Two answers, as reading by path first lists the parent and then fetches the file.
    m.far->answer(200, body);
    m.far->answer(200, "hello");
    EXPECT_EQ(m.vfs.read_file("/", "/net/box/b.txt"), to_bytes("hello"));
    EXPECT_EQ(m.sent().back(), "GET box/b.txt");
    // A listing that answers is final: a name missing from it is not found, and no HEAD follows.
    m.far->answer(200, "");
    EXPECT_EQ(m.vfs.lookup("/", "/net/box/gone").error(), FsError(NetMountKind::NotFound, "/net/box/gone"));
    EXPECT_EQ(m.sent().back(), "GET box/_ls");

    // A changed disk generation discards the remembered numbers. The same path then gets a higher
    // one, so an old number is not handed to it again.
    m.vfs.disk_generation().operator*() += 1;
    m.far->answer(200, body);
    const auto again = m.vfs.lookup("/", "/net/box/b.txt");
    EXPECT_GT(*again, entries[2].ino);
}

TEST(NetMount, StatusesOfListingsReadsAndProbesBecomeFileErrors) {
    NetMachine m;
    m.far->answer(403);
    EXPECT_EQ(m.vfs.read_dir("/", "/net/box").error(), FsError(NetMountKind::ReadOnly, "/net/box/"));
    m.far->answer(404);
    EXPECT_EQ(m.vfs.read_dir("/", "/net/box").error(), FsError(NetMountKind::NotFound, "/net/box"));
    m.far->answer(500);
    EXPECT_EQ(m.vfs.read_dir("/", "/net/box").error(), FsError(NetMountKind::Other, "box answered 500 to a listing"));

    // The parent cannot be listed: a HEAD decides.
    m.far->answer(500);
    // Answers the HEAD that follows the failed listing; the request list below shows the pair.
    m.far->answer(200);
    const auto probed = m.vfs.lookup("/", "/net/box/d/f");
    ASSERT_TRUE(probed);
    EXPECT_EQ(m.sent(),
              (std::vector<std::string>{"GET box/_ls", "GET box/_ls", "GET box/_ls", "GET box/_ls/d", "HEAD box/d/f"}));
    m.far->answer(200, "f\tf\t3\t0\n");
    m.far->answer(410);
    EXPECT_EQ(m.vfs.read_file("/", "/net/box/d/f").error(), FsError(NetMountKind::Other, "box answered 410"));
    // One answer is enough here, because read_ino already has the number and skips the parent's
    // listing.
    m.far->answer(404);
    EXPECT_EQ(m.vfs.read_ino(*probed, "/net/box/d/f").error(), FsError(NetMountKind::NotFound, "/net/box/d/f"));
    m.far->answer(500);
    m.far->answer(404);
    EXPECT_EQ(m.vfs.lookup("/", "/net/box/d/g").error(), FsError(NetMountKind::NotFound, "/net/box/d/g"));
}

TEST(NetMount, WritesAndRemovalsAreOneRequestEach) {
    NetMachine m;
    m.far->answer(201);
    const auto made = m.vfs.write_file("/", "/net/box/f", to_bytes("12345"), kNetNow);
    ASSERT_TRUE(made);
    // The size comes from the bytes just sent; no listing was scripted to supply it.
    EXPECT_EQ(m.vfs.inode_by_number(*made)->size, 5U);
    EXPECT_EQ(m.far->seen.back().body, to_bytes("12345"));

    // 202 is not taken as success even though 201 is. The far end's text is trimmed and quoted
    // only where the status has no file error of its own, so "later" shows for 202 but not for
    // 404.
    const struct {
        std::uint16_t status;
        FsError error;
    } puts[] = {
        {202, FsError(NetMountKind::Other, "box answered 202: later")},
        {403,
         FsError(NetMountKind::ReadOnly,
                 "/net/box/f (that machine does not let this one write; kin may, or a name in its /etc/fabric.allow)")},
        {404, FsError(NetMountKind::NotFound, "/net/box/f")},
        {413, FsError(NetMountKind::TooLarge, "/net/box/f")},
    };
    for (const auto& p : puts) {
        m.far->answer(p.status, "  later\n");
        EXPECT_EQ(m.vfs.write_file("/", "/net/box/f", to_bytes("x"), kNetNow).error(), p.error) << p.status;
    }
    // Another machine's body is cut short and loses its control characters.
    std::string noisy;
    for (int i = 0; i < 1000; ++i)
        noisy += "ab\x1b[1mcd\x07\n";
    m.far->answer(500, noisy);
    const auto message = m.vfs.write_file("/", "/net/box/f", to_bytes("x"), kNetNow).error().text();
    // The limit of 300 counts cleaned text. A round of 10 bytes keeps 7, so cutting the raw body
    // at 300 first would leave only 210.
    EXPECT_EQ(message.size(), std::string("box answered 500: ").size() + 300);
    EXPECT_TRUE(std::ranges::none_of(message, [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
    EXPECT_TRUE(message.starts_with("box answered 500: ab[1mcdab[1mcd"));

    m.far->answer(204);
    const auto folder = m.vfs.make_dirs("/", "/net/box/docs", kNetNow);
    ASSERT_TRUE(folder);
    // The closing slash is what marks the PUT as making a folder.
    EXPECT_EQ(m.sent().back(), "PUT box/docs/");
    const auto before = m.far->seen.size();
    EXPECT_EQ(m.vfs.lookup("/", "/net/box/docs"), *folder);
    EXPECT_EQ(m.far->seen.size(), before);

    m.far->answer(409);
    EXPECT_EQ(m.vfs.remove_dir("/", "/net/box/docs", true, kNetNow).error(), FsError(NetMountKind::NotEmpty, "/net/box/docs/"));
    EXPECT_EQ(m.far->seen.back().method, "DELETE");
    // The recursive flag travels as a header, and 409 comes back as NotEmpty.
    EXPECT_EQ(m.far->seen.back().headers, (NetHeaders{{"x-recursive", "1"}}));
    m.far->answer(204);
    EXPECT_TRUE(m.vfs.remove_file("/", "/net/box/f", kNetNow));
    EXPECT_TRUE(m.far->seen.back().headers.empty());
    m.far->answer(418, "teapot");
    EXPECT_EQ(m.vfs.remove_file("/", "/net/box/f", kNetNow).error(), FsError(NetMountKind::Other, "box answered 418: teapot"));
}

TEST(NetMount, RefusalsAreWordedForTheMachine) {
    NetMachine m;
    const auto refused = [&](std::string refusal) {
        // The listing of the parent, then the probe.
        m.far->refuse(refusal);
        m.far->refuse(std::move(refusal));
        return m.vfs.read_file("/", "/net/box/a").error();
    };
    // The fabric_denied prefix is removed and the host's name put in front; other refusals keep
    // their full text.
    EXPECT_EQ(refused("fabric_denied: no route"), FsError(NetMountKind::Other, "box: no route"));
    EXPECT_EQ(refused("mail_unknown_target: no `ghost` on meridel.net"),
              FsError(NetMountKind::Other, "box: mail_unknown_target: no `ghost` on meridel.net"));
    EXPECT_EQ(refused("plain words"), FsError(NetMountKind::Other, "box: plain words"));
    // Once the machine is on a grid, the same unknown-target refusal names the grid instead. The
    // mount picks this up without being rebuilt.
    m.facts.grid = {"g1", "lab", "closed", true};
    EXPECT_EQ(refused("mail_unknown_target: no `ghost` on meridel.net"),
              FsError(NetMountKind::Other, "box: ghost is not on your grid (lab)"));

    // The gate stands between the file system and the far end.
    const auto seen = m.far->seen.size();
    // The path resolves to /net/box/_actor/ledger before it is judged, so the detour through x/..
    // changes nothing. The refusal is local: the count of requests stays the same.
    EXPECT_EQ(m.vfs.write_file("/", "/net/box/x/../_actor/ledger", to_bytes("hi"), kNetNow).error(),
              FsError(NetMountKind::Other, "box: only this machine's actor programs send messages to another machine's actors; "
                                   "`actor send` and `actor ask` reach the ones here"));
    EXPECT_EQ(m.far->seen.size(), seen);
}

} // namespace
