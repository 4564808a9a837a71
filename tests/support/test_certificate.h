#pragma once
// A self-signed certificate made on the fly, for TLS tests against the test Worker.

#include <string>
#include <string_view>

namespace tessarune::testing {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A P-256 key and a certificate valid for a day whose subject alternative name is the
// DNS name `dns_name` only.
TestCertificate make_self_signed_certificate(std::string_view dns_name);

}  // namespace tessarune::testing
