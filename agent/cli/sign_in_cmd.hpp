// Signing the mailbox in and out from a terminal: the device flow (an address and a code the user
// enters in any browser, on any device), and signing out.
#pragma once

#include <ostream>

#include "options.hpp"

namespace orvane::agent::cli {

// --sign-in microsoft|google: asks the provider for a code, prints where to enter it, waits for
// the approval, then keeps the refresh token in the secret store and the provider and account in
// the settings. Returns 0 when signed in, 1 otherwise (the reason in the user's words on `err`).
int run_sign_in_command(const Options& options, std::ostream& out, std::ostream& err);

// --sign-out: ends the sign-in at the provider where it can, forgets it here, and says which.
int run_sign_out_command(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace orvane::agent::cli
