// The two things orvane-agent does.
#pragma once

#include "options.hpp"

namespace orvane::agent::cli {

// One pass now: prints the status line and returns 0 (1 when a mailbox was not read because its
// sign-in is lost), or prints the user text of the error on standard error and returns 1.
int check_once(const Options& options);

// The window-less desktop: one copy per user (desktop.lock), a pass now and every poll_seconds
// (60 unless set) until stopped; returns 0 when stopped or when another copy already runs.
int watch(const Options& options);

}  // namespace orvane::agent::cli
