// How a program whose watch passes run on threads of their own ends: the window's program (its
// watch thread and "Check now") and the tests that drive that window in their own process.
#pragma once

namespace orvane::agent {

// Call as the last step of main(): `return leave_process(status);`. Quitting stays prompt: a
// pass in progress is not waited for.
//
// With no pass at work and no other work on a thread nobody waits for (util::DetachedWork), the
// pass turn is taken for good (no pass starts after it) and `status` is returned, so the process
// ends as usual, static destructors and leak checks included. While such work runs, those
// destructors would tear down the seen store, the clock and the libraries' state under it, so
// the process ends here and now without running them, after flushing its standard streams. That is
// safe for the state folder: every state file is replaced whole, and a pass cut short at any point
// is taken up by the next one as after a crash (marks not yet written are checked again, nothing is
// marked unhandled).
int leave_process(int status);

}  // namespace orvane::agent
