#pragma once
// The certificate and key for serving HTTPS, read and checked before the
// server starts: a gate must never fall back to plain HTTP because of a bad
// file, so every fault is an error that names the file.
#include <string>

#include "base/result.h"

namespace kestrova {

struct TlsFiles {
  std::string certPem;  // empty: serve plain HTTP
  std::string keyPem;

  bool enabled() const { return !certPem.empty(); }
};

// What HTTPS offers (GnuTLS priorities): TLS 1.3 and 1.2 only, and on 1.2
// only ephemeral elliptic-curve key exchange with AEAD ciphers, so that a
// recorded session cannot be read later with the gate's key and no suite
// without forward secrecy or with CBC is ever agreed. TLS 1.3's suites are
// all of that kind.
inline constexpr const char* kTlsPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:"
    "-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:-MAC-ALL:+AEAD:"
    "%SERVER_PRECEDENCE";

// Reads the PEM files that tls_cert and tls_key name. Neither set: plain
// HTTP. Otherwise both must be set and readable, the key readable by this
// program's user alone, both must parse, and the key must be the
// certificate's.
Result<TlsFiles> loadTlsFiles(const std::string& certPath, const std::string& keyPath);

}  // namespace kestrova
