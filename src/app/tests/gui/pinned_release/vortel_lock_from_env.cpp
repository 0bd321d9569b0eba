// The pin of the program the window tests build beside the shipped one: a
// build that pins a vortel release, the pin read from the environment, since
// the tests make the release host, its certificate and the release's bytes
// when they run.

#include "machines/releases.hpp"

#include <cstdlib>
#include <string>

namespace tallowin::machines {
namespace {

std::string given(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

VortelLock VortelLock::pinned() {
    VortelLock lock;
    lock.pinned_digest = given("TALLOWIN_TEST_VORTEL_DIGEST");
    lock.release_base = given("TALLOWIN_TEST_VORTEL_RELEASES");
    lock.ca_file = given("TALLOWIN_TEST_VORTEL_CA_FILE");
    lock.pinned_version = {0, 6, 47};
    lock.accepts = {{0, 6, 47}, false};
    return lock;
}

} // namespace tallowin::machines
