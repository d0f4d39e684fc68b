#include "app/app.h"

#include <mutex>
#include <thread>

#include "log/log.h"
#include "metrics/program_metrics.h"
#include "records/json.h"

namespace kestrova {

std::unique_ptr<App> NewApp() { return std::make_unique<App>(); }

void App::Startup(HostContext* ctx) {
  ctx_ = ctx;

  auto text = readWholeFile(kConfigFileName);
  if (!text) {
    logf("Warning: Could not read config.yaml: {}", text.error());
    config_ = serviceDefaults();
  } else if (auto decoded = decodeConfig(*text, config_); !decoded) {
    logf("Warning: Could not parse config.yaml: {}", decoded.error());
  }
  // A gate whose access settings cannot be read as written must not start
  // open, nor in plain HTTP.
  if (text) {
    if (auto access = checkAccessSettings(*text); !access) {
      fatalf(
          "Access settings: config.yaml: {}: the display does not start without the access "
          "control it was given",
          access.error());
    }
  }
  logf("Config loaded: Host={}, Port={}, AdminURL={}, Interface={}", config_.Host, config_.Port,
       config_.AdminURL, config_.Interface);

  // Before the server starts, so that the kept configuration is the page's
  // first event, ahead of any screen the controller sends.
  if (config_.KeepConfig) {
    kept_.emplace(stateDirectory());
    if (auto kept = kept_->load()) {
      SetActiveConfig(*kept);
      EmitConfig(*kept);
      logf("Display config restored from {}", kept_->path());
    }
  }

  if (serverStarter_) {
    std::thread([this, start = serverStarter_, host = config_.Host, port = config_.Port] {
      start(*this, host, port);
    }).detach();
  }
}

void App::emit(std::string_view name, std::string payloadJson) {
  if (ctx_) ctx_->emitEvent(name, std::move(payloadJson));
  programMetrics().eventEmitted(name);
}

void App::countSent(const IndicatorData& data) {
  programMetrics().lampsSent({data.Button1, data.Button2, data.Loop1, data.Loop2, data.LimitTop,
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

void App::SetActiveConfig(const ConfigData& data) {
  std::unique_lock lock(mu_);
  configData_ = data;
}

void App::PublishConfig(const ConfigData& data) {
  std::lock_guard publishing(publishMu_);
  SetActiveConfig(data);
  EmitConfig(data);
  if (!kept_) return;
  if (auto saved = kept_->save(data); !saved)
    logf("Error saving display config: {}", saved.error());
}

void App::OpenAdminWindow() {
  if (ctx_) ctx_->openURL(config_.AdminURL);
  logf("Opening admin window: {}", config_.AdminURL);
}

}  // namespace kestrova
