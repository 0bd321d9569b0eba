// The ordinary build's form of a fuzz target: its entry run once on every
// file it is given, or found in the folders it is given. ctest runs it on the
// target's seeds, so a target that stops building or a seed that makes it
// abort is red at once. No seeds at all is an error too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code error;
        if (fs::is_directory(arg, error)) {
            for (fs::recursive_directory_iterator it(arg, error), end; !error && it != end; it.increment(error))
                if (it->is_regular_file(error)) inputs.push_back(it->path());
        } else if (fs::is_regular_file(arg, error)) {
            inputs.push_back(arg);
        }
        if (error || !fs::exists(arg)) {
            std::fprintf(stderr, "%s: cannot read this seed file or folder\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no seeds to replay: name seed files or folders\n");
        return 2;
    }
    std::ranges::sort(inputs);
    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        // Exactly the input's bytes, so a read past the end lands outside them.
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) {
            std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
            return 2;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
        (void)LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
