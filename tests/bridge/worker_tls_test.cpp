#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "support/test_certificate.h"

namespace tessarune::testing {
namespace {

TestWorker::Options tls_worker(const TestCertificate& certificate) {
  return {certificate.certificate_pem, certificate.private_key_pem};
}

std::string localhost_url(const TestWorker& worker) { return "https://localhost:" + std::to_string(worker.port()); }

TEST(WorkerTls, RefusesACertificateThatNoTrustedAuthoritySigned) {
  TestCertificate certificate = make_self_signed_certificate("localhost");
  BridgeHarness bridge(tls_worker(certificate));
  bridge.host->set_config(bridge_test_config(localhost_url(bridge.worker)));
  bridge.connect();
  ASSERT_TRUE(bridge.events->wait_for("bridge-activity", "WebSocket connect failed: "));
  std::optional<std::string> error = bridge.host->last_error();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("certificate verify failed"), std::string::npos) << *error;
  bridge.disconnect_and_wait();
  EXPECT_EQ(bridge.worker.connection_count(), 0u) << "no fallback to an unverified connection";
}

TEST(WorkerTls, ConnectsToATrustedWorkerAndChecksItsName) {
  TestCertificate certificate = make_self_signed_certificate("localhost");
  {
    BridgeHarness bridge(tls_worker(certificate));
    bridge.options.tls.extra_trusted_ca_pem = certificate.certificate_pem;
    bridge.host->set_config(bridge_test_config(localhost_url(bridge.worker) + "/"));
    bridge.connect();
    std::shared_ptr<WorkerConnection> connection = bridge.worker.wait_for_connection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->header("authorization"), "Bearer token-1");
    std::vector<WorkerFrame> frames = connection->wait_for_frames(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames[0].data.starts_with(R"({"allowed_roots")"));
    bridge.disconnect_and_wait();
    ASSERT_TRUE(connection->wait_until_ended());
    EXPECT_TRUE(connection->frames().back().close_payload_empty);
  }
  {
    // The same trusted certificate names localhost only, not the address.
    BridgeHarness bridge(tls_worker(certificate));
    bridge.options.tls.extra_trusted_ca_pem = certificate.certificate_pem;
    bridge.host->set_config(bridge_test_config("https://127.0.0.1:" + std::to_string(bridge.worker.port())));
    bridge.connect();
    ASSERT_TRUE(bridge.events->wait_for("bridge-activity", "WebSocket connect failed: "));
    EXPECT_NE(bridge.host->last_error()->find("certificate verify failed"), std::string::npos)
        << *bridge.host->last_error();
    bridge.disconnect_and_wait();
    EXPECT_EQ(bridge.worker.connection_count(), 0u);
  }
}

}  // namespace
}  // namespace tessarune::testing
