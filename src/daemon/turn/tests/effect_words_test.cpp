/*
 * Checks, one command line per row, the sentence what_it_does gives for a command, or its silence
 * when the command only reads. The test starts no command itself: it passes the text and a home
 * path to that function and compares the answer whole. Rows for one program mostly stand together
 * and differ by a flag, a verb or an operand, because that is what turns a reader into a writer. A
 * change of wording therefore shows up as a failing row.
 */
#include "daemon/turn/effect_words.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tallowin::daemon {
namespace {

// What a held card says a command does, or nothing when every program on
// the line only reads or prints.
TEST(EffectWords, ACommandsCardSaysWhatItDoes) {
    // One row: a command line and the exact answer expected for it. Rows share no state, so their
    // order does not matter.
    struct Case {
        // The line as a user would type it. Backslashes before double quotes belong to the C++
        // literal, so one `awk` row really passes `{print > "out"}`.
        std::string command;
        // nullopt is an answer in its own right: there is nothing to tell. It differs from an
        // empty string, so returning one for `git stash list` would fail that row.
        std::optional<std::string> says;
    };
    // Small differences decide the answer. `tar -xf` unpacks into the folder, but with `-O` or
    // `--to-stdout` the same extraction goes to standard output, so nullopt is expected. `gzip
    // -dc` prints, `gzip -k` leaves the source in place and plain `gzip` replaces it: three
    // answers for one program. `--version` counts as reading for programs that are known, while
    // `frobnicate --version` still gets the sentence for an unknown one. In `sed -n /x/w out
    // notes.txt` the shell splits at the space, so the script quoted back is `/x/w`, without the
    // file name.
    const std::vector<Case> cases{
        // A variable set before a program is no program.
        {"GIT_DIR=/srv/other/.git git log", std::nullopt},
        {"LC_ALL=C GIT_PAGER=cat git log -1", std::nullopt},
        {"FOO=1 rm notes.txt", "It deletes `notes.txt`."},
        // git stash: listing and showing read; the rest change the files.
        {"git stash list", std::nullopt},
        {"git stash show -p stash@{0}", std::nullopt},
        {"git stash", "It puts your changes away and takes them out of your files."},
        {"git stash push -m wip", "It puts your changes away and takes them out of your files."},
        {"git stash -u", "It puts your changes away and takes them out of your files."},
        {"git stash pop", "It puts stashed changes back into your files and drops them from the stash."},
        {"git stash apply", "It puts stashed changes back into your files."},
        {"git stash drop", "It throws away stashed changes."},
        // tar prints, lists or unpacks.
        {"tar -xOf logs.tar app.log", std::nullopt},
        {"tar xOf logs.tar", std::nullopt},
        {"tar -x -O -f logs.tar", std::nullopt},
        {"tar --extract --to-stdout -f logs.tar", std::nullopt},
        {"tar -tzf logs.tgz", std::nullopt},
        {"tar -xf logs.tar", "It unpacks an archive here, writing over files of the same names."},
        {"tar xzf logs.tgz", "It unpacks an archive here, writing over files of the same names."},
        {"tar -czf out.tgz src", "It writes an archive of the files it is given."},
        {"tar -rf logs.tar new.log", "It changes the archive `logs.tar`."},
        // A program asked its version prints it.
        {"python3 --version", std::nullopt},
        {"python3 -V", std::nullopt},
        {"node -v", std::nullopt},
        {"cmake --version", std::nullopt},
        {"make --version", std::nullopt},
        {"curl --version", std::nullopt},
        {"bash --help", std::nullopt},
        {"git --version", std::nullopt},
        {"frobnicate --version", "It runs `frobnicate`, a program I do not know, so I cannot say what it changes."},
        {"python3", "It runs as a `python3` program what it reads from its input, which I do not read ahead, so I "
                    "cannot say what it changes."},
        {"make", "It runs `make`, which runs what the project's files tell it to, so I cannot say what it changes."},
        // Programs that only print what they read, and git's readers.
        {"jq .name package.json", std::nullopt},
        {"tac notes.txt | nl", std::nullopt},
        {"lscpu; lsblk", std::nullopt},
        {"ss -ltn", std::nullopt},
        {"ss -K dst 10.0.0.1", "It closes the network connections it lists."},
        {"command -v rg", std::nullopt},
        {"git tag", std::nullopt},
        {"git tag -l 'v1.*'", std::nullopt},
        {"git tag v1.2", "It makes the tag `v1.2` in the repository."},
        {"git tag -d v1.2", "It deletes a tag of the repository."},
        {"git describe --tags", std::nullopt},
        {"git config --get user.name", std::nullopt},
        {"git config user.name", std::nullopt},
        {"git config user.name Ada", "It changes git's settings, which may name programs git starts."},
        {"git config --unset user.name", "It changes git's settings, which may name programs git starts."},
        {"git worktree list", std::nullopt},
        // A script on the line that writes no file and runs nothing only prints.
        {"sed -n 1,10p notes.txt", std::nullopt},
        {"sed 's/a/b/g' notes.txt", std::nullopt},
        {"sed -e 1d -e 2p notes.txt", std::nullopt},
        {"sed -n /x/w out notes.txt", "It runs the `sed` script `/x/w`, which may write the files it names."},
        {"sed -f edit.sed notes.txt", "It runs a `sed` script, which may write the files it names."},
        {"awk -F: '{print $1}' /etc/passwd", std::nullopt},
        {"awk '{print > \"out\"}' notes.txt",
         "It runs an `awk` program written on the line, which may write the files it names."},
        {"awk 'BEGIN { system(\"make\") }'",
         "It runs an `awk` program written on the line, which may write the files it names."},
        {"awk -f prog.awk notes.txt", "It runs an `awk` program from a file, which may write the files it names."},
        // Patches, archives and packers: what they write.
        {"git apply fix.diff", "It changes your files by the patch it is given."},
        {"git apply --check fix.diff", std::nullopt},
        {"git cherry-pick abc123", "It copies commits onto the branch, changing your files."},
        {"git revert abc123", "It makes commits that undo others, changing your files."},
        {"patch -p1 < fix.diff", "It changes your files by the patch it reads."},
        {"patch --dry-run -p1 < fix.diff", std::nullopt},
        {"unzip site.zip", "It unpacks an archive here, writing over files of the same names."},
        {"unzip -l site.zip", std::nullopt},
        {"gzip big.log", "It compresses `big.log`, replacing it."},
        {"gunzip big.log.gz", "It unpacks `big.log.gz`, replacing it."},
        {"gzip -dc big.log.gz", std::nullopt},
        {"gzip -k big.log", "It compresses `big.log`, writing the new file beside it."},
        {"zip -r site.zip site", "It writes the archive `site.zip`."},
        {"xxd firmware.bin", std::nullopt},
        {"xxd -r dump.hex firmware.bin", "It writes over `firmware.bin`."},
        // The command's own open files are read.
        {"ls -l /dev/fd/", std::nullopt},
        {"cat .gitattributes", std::nullopt},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the command is printed to tell
    // which row failed. The home path is a plain argument: no row writes `~`, and the test creates
    // no such folder.
    for (const auto& c : cases)
        EXPECT_EQ(what_it_does(c.command, "/home/ada"), c.says) << c.command;
}

} // namespace
} // namespace tallowin::daemon
