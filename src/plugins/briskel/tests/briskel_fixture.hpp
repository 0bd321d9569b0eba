#pragma once
// The tracker plug-in against a loopback Meridel (tracker under "/briskel").

#include "plugins/briskel/plugin.hpp"
#include "plugins/tests/signed_in.hpp"

namespace briskel_test {

using plugins_test::Response;
using Tracker = plugins_test::SignedIn<tallowin::plugins::BriskelPlugin>;

} // namespace briskel_test
