#pragma once
// The certificate and key for serving HTTPS, read and checked before the
// server starts: a gate must never fall back to plain HTTP because of a bad
// file, so every fault is an error that names the file.
#include <string>

#include "records/result.h"

namespace kestrova {

struct TlsFiles {
  std::string certPem;  // empty: serve plain HTTP
  std::string keyPem;

  bool enabled() const { return !certPem.empty(); }
};

// Reads the PEM files that tls_cert and tls_key name. Neither set: plain
// HTTP. Otherwise both must be set and readable, the key readable by this
// program's user alone, both must parse, and the key must be the
// certificate's.
Result<TlsFiles> loadTlsFiles(const std::string& certPath, const std::string& keyPath);

}  // namespace kestrova
