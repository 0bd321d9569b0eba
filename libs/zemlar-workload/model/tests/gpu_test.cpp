#include "zemlar-workload/model/gpu.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zemlar_workload::model {
namespace {

std::string dispatch_verdict(std::vector<DispatchStep> steps) {
    auto r = admit_dispatch(steps);
    return r ? std::to_string(*r) : r.error();
}

TEST(CardLease, DispatchesAreCheckedStepByStep) {
    struct Case {
        std::vector<DispatchStep> steps;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{{0, 1, 1}}, "gpu_empty_dispatch"},
        {{{65'536, 1, 1}}, "gpu_dispatch_too_large: 65536 x 1 x 1 workgroups; at most 65535 along one axis"},
        {{{65'535, 1, 1}}, "65535"},
        {{{256, 256, 2}}, "gpu_dispatch_too_large: 131072 workgroups > 65536"},
        {{{256, 256, 1}}, "65536"},
        {{{2, 2, 2}, {256, 256, 1}}, "65544"},
        {{{2, 2, 2}, {1, 0, 1}}, "gpu_empty_dispatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dispatch_verdict(c.steps), c.want);
}

TEST(CardLease, EachReasonHasItsSentence) {
    EXPECT_EQ(gpu_unavailable_text("no-card"), "gpu_unavailable: this computer has no graphics card it can lend");
    EXPECT_EQ(gpu_unavailable_text("not-asked"), "gpu_unavailable: this program was not started with the graphics card");
    EXPECT_EQ(gpu_unavailable_text(""), "gpu_unavailable: no graphics card is lent to this program");
    EXPECT_EQ(gpu_unavailable_text("No-card"), "gpu_unavailable: no graphics card is lent to this program");
    EXPECT_EQ(card_data_fuel(0), 0u);
    EXPECT_EQ(card_data_fuel(64), 1u);
    EXPECT_EQ(card_data_fuel(65), 2u);
}

} // namespace
} // namespace zemlar_workload::model
