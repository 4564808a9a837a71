#include "window/window_config.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "window/page_policy.h"

namespace tessarune {

namespace {

constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;

struct ConfigJob {
  std::optional<Result<WindowConfig>> outcome;
};

void* run_config_job(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->outcome = build_window_config();
  } catch (const std::exception& error) {
    job->outcome = fail(error.what());
  }
  return nullptr;
}

std::string thread_failure(int code) { return "unable to create thread with 8MiB stack: " + std::string(std::strerror(code)); }

}  // namespace

Result<WindowConfig> build_window_config() {
  WindowConfig config;
  config.assets = TRY(PageAssets::from_files(embedded_page_files()));
  const PageAsset* index = config.assets.find("/index.html");
  config.content_security_policy =
      page_content_security_policy({reinterpret_cast<const char*>(index->data), index->size});
  return config;
}

Result<WindowConfig> build_window_config_on_config_thread() {
  pthread_attr_t attributes;
  if (int code = pthread_attr_init(&attributes); code != 0) return fail(thread_failure(code));
  int code = pthread_attr_setstacksize(&attributes, kConfigThreadStackBytes);
  ConfigJob job;
  pthread_t thread{};
  if (code == 0) code = pthread_create(&thread, &attributes, run_config_job, &job);
  pthread_attr_destroy(&attributes);
  if (code != 0) return fail(thread_failure(code));
  pthread_setname_np(thread, "create-config");
  pthread_join(thread, nullptr);
  if (!job.outcome) return fail("creating the generated configuration failed: the thread ended without a result");
  if (!*job.outcome) return fail("creating the generated configuration failed: " + job.outcome->error());
  return std::move(**job.outcome);
}

}  // namespace tessarune
