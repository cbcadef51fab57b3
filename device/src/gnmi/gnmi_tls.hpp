// The gNMI server's TLS identity: a certificate and key given on the command line, or
// a self-signed pair for localhost, 127.0.0.1 and ::1 generated into the state
// directory on the first start (gnmi.crt, gnmi.key with mode 0600).
#pragma once

#include <string>

namespace octdev::gnmi {

// Fills *cert_pem and *key_pem from the given files, or from (generated when missing)
// DIR/gnmi.crt and DIR/gnmi.key when both paths are empty. False and *error on failure.
bool tls_identity(const std::string &dir, const std::string &cert_file, const std::string &key_file,
                  std::string *cert_pem, std::string *key_pem, std::string *error);

} // namespace octdev::gnmi
