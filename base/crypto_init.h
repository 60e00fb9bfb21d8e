#pragma once

namespace base {

// Readies the crypto library once per process, on first use from any thread: checks its
// version and turns off its locked "secure memory" pool, which needs privileges the
// programs do not have (secrets are wiped by SecureWipe instead). Every call into the
// library goes through here first.
void CryptoReady();

}  // namespace base
