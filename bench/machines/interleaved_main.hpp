#pragma once
// The main of a benchmark whose measured and yardstick runs interleave at
// random, so a load that comes and goes weighs on both; the folder the runs
// used goes afterwards.

#include "../support/ratio.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace bench_machines {

inline int interleaved_main(int argc, char** argv, bench_support::RatioPair pair, const std::filesystem::path& folder) {
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    const int rc = bench_support::run_with_ratios(int(args.size()), args.data(), {pair});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return rc;
}

} // namespace bench_machines
