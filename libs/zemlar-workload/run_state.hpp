#pragma once
// The two kinds of run state a store carries as its data. Every host function
// a linker registers reaches one of them through the store it is called in.

#include "zemlar-workload/guest_state.hpp" // a program, app or service a machine runs from its disk
#include "zemlar-workload/run_host.hpp"
