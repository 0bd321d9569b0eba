/*
 * Maps each reason a build note can fail to an error code and a sentence that tells the user what
 * to do next.
 */
#include "vortel-kernel/built/build_note.hpp"

namespace vortel_kernel::built {

// Both views point at string literals, so they outlive the call and nobody has to free them.
NoteText note_error_text(NoteFailure failure) {
    switch (failure) {
    case NoteFailure::NotSettled:
        return {"fs_io", "This disk came from another machine and isn't settled yet, so this machine couldn't note that "
                         "it built this program. Restart the machine, then build it again."};
    case NoteFailure::Full:
        return {"fs_no_space", "This machine's disk is full, so it couldn't note that it built this program, and the "
                               "program couldn't read its secrets. Free some space and build it again."};
    case NoteFailure::ForeignPublisher:
        return {"fs_io",
                "This tarnix comes from a different publisher than the tarnix that built the programs on this machine, "
                "so the programs it builds here can't read their secrets. If you trust it, run `secret unadopt --all` "
                "and build your programs again, or run `secret adopt FILE` for each one you trust."};
    // Failed leaves the switch for the general answer below, which also ends the function for a
    // value outside the enum.
    case NoteFailure::Failed: break;
    }
    return {"fs_io", "This machine couldn't note that it built this program, so the program couldn't read its secrets. "
                     "Build it again."};
}

} // namespace vortel_kernel::built
