/*
 * Loads the certificate and private key for HTTPS and proves them usable before the server opens a
 * port. Each file is read whole into memory, the key under stricter file rules, then parsed by
 * GnuTLS alone and lastly together with the other. The first failure ends the load with a text
 * naming the setting and path at fault. The parsed GnuTLS objects are dropped after each check:
 * only the PEM texts go back to the caller.
 */
#include "api/tls.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kestrova {
namespace {

// Lowers the first letter so that the text reads on after a colon. The cast to unsigned char is
// needed because std::tolower is undefined for negative char values.
std::string systemError(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The file's text; for the key, also its owner and mode, read from the file
// that was opened, so that the file checked is the file read.
Result<std::string> readPem(std::string_view setting, const std::string& path, bool secret) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{fmt::format("{} {}: open: {}", setting, path, systemError(errno))};
  // Owns the descriptor from here on, so every return below closes it, the error returns included.
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* owned) {
    ::close(*owned);
    delete owned;
  });
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return Error{fmt::format("{} {}: stat: {}", setting, path, systemError(errno))};
  }
  // The mode alone is not enough: a program running as user 0 refuses a key owned by user 1000
  // even at mode 0600.
  if (secret && info.st_uid != geteuid()) {
    return Error{fmt::format(
        "{} {}: the file belongs to user {}, who can read it, not to the program's user {}: "
        "chown it to the program's user",
        setting, path, info.st_uid, geteuid())};
  }
  // Any group or other bit refuses the key, not just the read bits: 0640 leaves 040 and fails,
  // 0600 leaves 0 and passes. The 07777 in the message drops the file type bits from st_mode.
  if (secret && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return Error{
        fmt::format("{} {}: readable by others than the program's user (mode {:04o}): chmod 600 it",
                    setting, path, info.st_mode & 07777)};
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      return Error{fmt::format("{} {}: read: {}", setting, path, systemError(errno))};
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Borrows the string's bytes without copying them, so the string must outlive the datum and stay
// unchanged. The const_cast is there because the field is not const.
gnutls_datum_t datumOf(const std::string& text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
          static_cast<unsigned>(text.size())};
}

Status checkCertificate(const std::string& path, const std::string& pem) {
  gnutls_x509_crt_t* certificates = nullptr;
  unsigned count = 0;
  const gnutls_datum_t datum = datumOf(pem);
  const int rc =
      gnutls_x509_crt_list_import2(&certificates, &count, &datum, GNUTLS_X509_FMT_PEM, 0);
  for (unsigned i = 0; i < count; ++i) gnutls_x509_crt_deinit(certificates[i]);
  gnutls_free(certificates);
  if (rc < 0 || count == 0) {
    return Error{fmt::format("tls_cert {}: not a PEM certificate ({})", path,
                             rc < 0 ? gnutls_strerror(rc) : "no certificate in it")};
  }
  return {};
}

Status checkKey(const std::string& path, const std::string& pem) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_privkey_init(&key);
  const gnutls_datum_t datum = datumOf(pem);
  // No password is given, so an encrypted key fails here.
  const int rc = gnutls_x509_privkey_import2(key, &datum, GNUTLS_X509_FMT_PEM, nullptr, 0);
  gnutls_x509_privkey_deinit(key);
  if (rc < 0) {
    return Error{fmt::format("tls_key {}: not an unencrypted PEM private key ({})", path,
                             gnutls_strerror(rc))};
  }
  return {};
}

// Loads both texts into temporary credentials, which makes GnuTLS compare the key with the
// certificate. A mismatch has its own message, as each file may be valid by itself.
Status checkPair(const std::string& certPath, const std::string& keyPath, const TlsFiles& files) {
  gnutls_certificate_credentials_t credentials = nullptr;
  if (int rc = gnutls_certificate_allocate_credentials(&credentials); rc < 0) {
    return Error{fmt::format("TLS: {}", gnutls_strerror(rc))};
  }
  const gnutls_datum_t cert = datumOf(files.certPem);
  const gnutls_datum_t key = datumOf(files.keyPem);
  const int rc = gnutls_certificate_set_x509_key_mem2(credentials, &cert, &key, GNUTLS_X509_FMT_PEM,
                                                      nullptr, 0);
  gnutls_certificate_free_credentials(credentials);
  if (rc == GNUTLS_E_CERTIFICATE_KEY_MISMATCH) {
    return Error{
        fmt::format("tls_key {} does not match the certificate in tls_cert {}", keyPath, certPath)};
  }
  if (rc < 0) {
    return Error{
        fmt::format("tls_cert {} with tls_key {}: {}", certPath, keyPath, gnutls_strerror(rc))};
  }
  return {};
}

}  // namespace

Result<TlsFiles> loadTlsFiles(const std::string& certPath, const std::string& keyPath) {
  // Neither path set is no error: the result then holds no PEM text. Just one set is refused.
  if (certPath.empty() && keyPath.empty()) return TlsFiles{};
  if (keyPath.empty()) return Error{"tls_cert is set but tls_key is not: HTTPS needs both"};
  if (certPath.empty()) return Error{"tls_key is set but tls_cert is not: HTTPS needs both"};
  TlsFiles files;
  auto cert = readPem("tls_cert", certPath, false);
  if (!cert) return Error{cert.error()};
  auto key = readPem("tls_key", keyPath, true);
  if (!key) return Error{key.error()};
  files.certPem = std::move(*cert);
  files.keyPem = std::move(*key);
  // Each file is checked alone before the pair, so a malformed one is reported under its own
  // setting.
  if (auto checked = checkCertificate(certPath, files.certPem); !checked)
    return Error{checked.error()};
  if (auto checked = checkKey(keyPath, files.keyPem); !checked) return Error{checked.error()};
  if (auto checked = checkPair(certPath, keyPath, files); !checked) return Error{checked.error()};
  return files;
}

}  // namespace kestrova
