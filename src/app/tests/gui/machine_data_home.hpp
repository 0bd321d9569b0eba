#pragma once
// XDG_DATA_HOME pointed at a test's own folder while it lives, so the
// machines it makes stay there.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tallowin::app::testing {

class MachineDataHome {
  public:
    explicit MachineDataHome(const std::filesystem::path& folder) {
        if (const char* was = std::getenv("XDG_DATA_HOME")) was_ = was;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~MachineDataHome() {
        if (was_) ::setenv("XDG_DATA_HOME", was_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    MachineDataHome(const MachineDataHome&) = delete;
    MachineDataHome& operator=(const MachineDataHome&) = delete;

  private:
    std::optional<std::string> was_;
};

} // namespace tallowin::app::testing
