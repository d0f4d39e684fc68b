/*
 * Sends display events to the window host and keeps the active configuration in step with them.
 * Each event goes through emit, which passes it to the host, if there is one, and counts it either
 * way. publishMu_ makes storing, sending and saving a configuration one step, while mu_ guards
 * just the stored record that readers copy.
 */
#include "app/app.h"

#include <mutex>

#include "log/log.h"
#include "metrics/program_metrics.h"
#include "records/json.h"

namespace kestrova {

App::App(HostContext* host, ProgramMetrics& metrics, AppSettings settings)
    : ctx_(host), metrics_(metrics), adminURL_(std::move(settings.adminURL)) {
  if (!settings.keptConfigDirectory.empty()) kept_.emplace(settings.keptConfigDirectory);
}

void App::RestoreKeptConfig() {
  if (!kept_) return;
  if (auto kept = kept_->load()) {
    // PublishConfig would write the file just read once more, so the record is stored and sent
    // here, under the same lock.
    std::lock_guard publishing(publishMu_);
    storeActiveConfig(*kept);
    EmitConfig(*kept);
    logf("Display config restored from {}", kept_->path());
  }
}

void App::emit(std::string_view name, std::string payloadJson) {
  if (ctx_) ctx_->emitEvent(name, std::move(payloadJson));
  metrics_.eventEmitted(name);
}

void App::countSent(const IndicatorData& data) {
  metrics_.lampsSent({data.Button1, data.Button2, data.Loop1, data.Loop2, data.LimitTop,
                      data.LimitBottom, data.PaymentReader, data.QRReader, data.Printer,
                      data.Network});
}

void App::logEmitted(std::string_view event, const std::string& details) {
  if (details.empty()) {
    logf("Event emitted: {}", event);
  } else {
    logf("Event emitted: {} ({})", event, details);
  }
}

void App::EmitConfig(const ConfigData& data) { emit("config", toJson(data)); }

ConfigData App::GetActiveConfig() const {
  std::shared_lock lock(mu_);
  return configData_;
}

void App::storeActiveConfig(const ConfigData& data) {
  std::unique_lock lock(mu_);
  configData_ = data;
}

void App::PublishConfig(const ConfigData& data) {
  std::lock_guard publishing(publishMu_);
  storeActiveConfig(data);
  EmitConfig(data);
  if (!kept_) return;
  // Still under publishMu_: two callers cannot write the same temporary file at once, and saves
  // happen in the order of the events.
  if (auto saved = kept_->save(data); !saved)
    logf("Error saving display config: {}", saved.error());
}

void App::OpenAdminWindow() {
  if (ctx_) ctx_->openURL(adminURL_);
  logf("Opening admin window: {}", adminURL_);
}

}  // namespace kestrova
