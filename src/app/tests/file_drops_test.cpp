/*
 * Table-driven checks of how a dropped path is handled: which of viewer, editor or shell opens it,
 * which editor command is used, and how the path is quoted into that command's line. Each function
 * is called on its own with plain values, and the environment is passed in as a lookup, so the
 * results don't depend on the variables of the machine running the tests.
 */
#include "app/file_drops.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tallowin::app::drops {
namespace {

TEST(FileDrops, WhatAPathOpens) {
    struct Case {
        const char* path;
        bool folder;
        Opens opens;
    };
    // Case is ignored and the last extension decides: Photo.JPEG goes to the viewer,
    // archive.tar.gz to the editor. A leading dot, a trailing dot or no dot at all also means the
    // editor.
    const Case cases[] = {
        {"/home/u/Photo.JPEG", false, Opens::Viewer},
        {"/home/u/notes.MD", false, Opens::Viewer},
        {"/home/u/a.markdown", false, Opens::Viewer},
        {"/home/u/pic.webp", false, Opens::Viewer},
        {"/home/u/archive.tar.gz", false, Opens::Editor},
        {"/home/u/.bashrc", false, Opens::Editor},
        {"/home/u/Makefile", false, Opens::Editor},
        {"/home/u/trailing.", false, Opens::Editor},
        {"/home/u/project", true, Opens::Shell},
        {"/home/u/photos.png", true, Opens::Shell},  // a folder is a folder whatever its name
    };
    for (const Case& c : cases) EXPECT_EQ(opens_for(c.path, c.folder), c.opens) << c.path;
}

TEST(FileDrops, EditorChoice) {
    struct Case {
        const char* configured;
        std::map<std::string, std::string> env;
        const char* want;
    };
    // The order is the setting, EDITOR, VISUAL, then xdg-open. A value of blanks counts as unset
    // at each step, and the setting is trimmed at both ends but keeps its arguments.
    const Case cases[] = {
        {"  code -w ", {{"EDITOR", "vim"}}, "code -w"},
        {"   ", {{"VISUAL", "nano"}}, "nano"},
        {"", {{"EDITOR", "vim"}, {"VISUAL", "nano"}}, "vim"},
        {"", {{"EDITOR", "  "}, {"VISUAL", "nano"}}, "nano"},
        {"", {}, "xdg-open"},
    };
    for (const Case& c : cases) {
        const auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(editor_command(c.configured, env), c.want) << c.configured;
    }
}

TEST(FileDrops, EditorLineQuotesThePath) {
    struct Case {
        const char* path;
        bool powershell;
        const char* want;
    };
    // A POSIX shell can't escape a quote inside single quotes, so the quote is closed, an escaped
    // one added and the quoting reopened; PowerShell doubles it instead. Single quotes also keep
    // $HOME and the backticks literal.
    const Case cases[] = {
        {"/notes/O'Brien.txt", false, "vim '/notes/O'\\''Brien.txt'"},
        {"/notes/O'Brien.txt", true, "vim '/notes/O''Brien.txt'"},
        {"/a b/$HOME `x`.txt", false, "vim '/a b/$HOME `x`.txt'"},
    };
    for (const Case& c : cases) {
        auto line = editor_line("vim", c.path, c.powershell);
        ASSERT_TRUE(line) << c.path;
        EXPECT_EQ(*line, c.want);
    }
}

TEST(FileDrops, ControlCharactersAreRefused) {
    // These bytes are refused with an error, not quoted: newline, escape, tab and delete.
    for (const char* path : {"/tmp/a\nrm -rf ~", "/tmp/esc\x1b[2J", "/tmp/tab\there", "/tmp/del\x7f"}) {
        auto line = editor_line("vim", path, false);
        ASSERT_FALSE(line) << path;
        EXPECT_NE(line.error().message.find("control characters"), std::string::npos);
    }
}

} // namespace
} // namespace tallowin::app::drops
