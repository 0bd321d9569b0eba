#pragma once
// The models a run has touched, in the order it first touched them, so that
// what it used can be put down to it. It holds at most 64 digests; past that
// a digest is not attributed and one warning says so.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zemlar_workload {

class UsageRecord {
  public:
    static constexpr size_t kCap = 64;

    // Attributes `digest` to the run; never fails.
    void note_model(std::string_view digest);

    [[nodiscard]] const std::vector<std::string>& models() const { return models_; }
    [[nodiscard]] bool cap_warned() const { return cap_warned_; }

  private:
    std::vector<std::string> models_;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> seen_;
    bool cap_warned_ = false;
};

} // namespace zemlar_workload
