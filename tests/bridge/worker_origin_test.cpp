// Which Worker a URL names: the same origin however the URL is written, another for
// another scheme, host or port; and whether a saved URL names another Worker than the
// one that issued the token.

#include <gtest/gtest.h>

#include "bridge/worker_target.h"
#include "bridge/worker_url.h"

namespace tessarune {
namespace {

TEST(WorkerOrigin, TheSameWorkerHoweverTheUrlIsWritten) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://worker.example.com", "https://worker.example.com"},
      {"HTTPS://Worker.Example.COM/some/path?q=1#f", "https://worker.example.com"},
      {"https://user:secret@worker.example.com:443/", "https://worker.example.com"},
      {"https://worker.example.com:8443", "https://worker.example.com:8443"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"http://127.0.0.1:08787/x", "http://127.0.0.1:8787"},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"http://127.0.0.1:", "http://127.0.0.1"},
      {"http://LOCALHOST:9", "http://localhost:9"},
      {"http://[0:0:0:0:0:0:0:1]:9000", "http://[::1]:9000"},
  };
  for (const auto& [url, origin] : cases) {
    Result<WorkerUrl> parsed = parse_worker_url(url);
    ASSERT_TRUE(parsed) << url << ": " << parsed.error();
    EXPECT_EQ(parsed->origin(), origin) << url;
  }
}

TEST(WorkerOrigin, ASavedUrlNamesAnotherWorkerOnlyWhenItsOriginDiffers) {
  const std::string_view token_origin = "http://127.0.0.1:8787";
  EXPECT_FALSE(names_other_worker("  http://127.0.0.1:8787/// ", token_origin));
  EXPECT_FALSE(names_other_worker("HTTP://127.0.0.1:8787/prefix", token_origin));
  EXPECT_TRUE(names_other_worker("http://127.0.0.1:8788", token_origin));
  EXPECT_TRUE(names_other_worker("https://127.0.0.1:8787", token_origin));
  EXPECT_TRUE(names_other_worker("http://localhost:8787", token_origin));
  EXPECT_TRUE(names_other_worker("http://worker.example.com", token_origin));
  // A URL that names no Worker is refused where it is used, with its own text.
  EXPECT_FALSE(names_other_worker("not a url", token_origin));
}

}  // namespace
}  // namespace tessarune
