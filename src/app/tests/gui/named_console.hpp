#pragma once
// A local machine's console that sends and receives nothing: a terminal tab
// without a process, named as the test says.

#include "pty/console_link.hpp"

#include <string>

namespace tallowin::app::testing {

class NamedConsole final : public pty::ConsoleLink {
public:
    explicit NamedConsole(std::string name) : name_(std::move(name)) {}
    void write(std::string_view) override {}
    void resize(std::uint16_t, std::uint16_t) override {}
    void set_active(bool) override {}
    pty::ConsoleStatus status() const override { return {}; }
    std::optional<pty::Chunk> try_output() override { return std::nullopt; }
    bool closed_notice() const override { return false; }
    std::string machine_name() const override { return name_; }
    std::string name() const override { return name_; }
    bool is_local_machine() const override { return true; }
    bool captures_commands() const override { return true; }

private:
    std::string name_;
};

} // namespace tallowin::app::testing
