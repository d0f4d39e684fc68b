#pragma once
// The application object: the one sender of display events, holder of the
// service configuration and of the active display configuration.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/config.h"
#include "app/kept_config.h"
#include "records/display_commands.h"
#include "records/json.h"
#include "records/records.h"
#include "records/result.h"

namespace kestrova {

// The picture the page shows, as the web view last drew it: rows of 32-bit
// pixels (native-endian 0xAARRGGBB, colours premultiplied by alpha). The
// pixels stay valid while `owner` lives, on any thread.
struct PageSnapshot {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next
  const unsigned char* pixels = nullptr;
  std::shared_ptr<const void> owner;
};
using SnapshotDone = std::function<void(Result<PageSnapshot>)>;

// What the window host offers the rest of the program. Every operation may be
// called from any thread.
class HostContext {
 public:
  virtual ~HostContext() = default;
  // Hands a display event to the page; `payloadJson` is the record's JSON form.
  // Returns at once; delivery happens on the window's thread, in call order.
  virtual void emitEvent(std::string_view name, std::string payloadJson) = 0;
  // Opens an address in the system browser; refuses (and logs) anything that
  // is not a well-formed http(s) address.
  virtual void openURL(const std::string& url) = 0;
  // Closes the window and ends the window's run loop, `delay` from now (a
  // timer of the window's own loop; the caller does not wait).
  virtual void quit(std::chrono::milliseconds delay) = 0;
  // A picture of what the page shows; `done` gets it, or why there is none,
  // on any thread (the window's, for the window host). A host without a page
  // has none.
  virtual void snapshotPage(SnapshotDone done) { done(Error{"the page is not up"}); }
};

class App;
// Starts the HTTP API (blocks for the life of the process).
using ServerStarter = std::function<void(App&, const std::string& host, std::int64_t port)>;

class App {
 public:
  App() = default;  // see NewApp
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Reads config.yaml (service defaults when unreadable), logs it, brings
  // back the kept display configuration (keep_config) and starts the server
  // starter on a thread of its own.
  void Startup(HostContext* ctx);

  // The emit operation of every display command (EmitStandby, EmitWait, ...
  // on the page's side): hands the event to the host, then writes its
  // "Event emitted: ..." line.
  template <typename Record>
  void Emit(const Record& data) {
    constexpr const Command<Record>& row = CommandRow<Record>::row;
    countSent(data);
    emit(row.event(), toJson(data));
    logEmitted(row.event(), row.logged(data));
  }
  // Sends the configuration; no log line.
  void EmitConfig(const ConfigData& data);

  ConfigData GetActiveConfig() const;
  void SetActiveConfig(const ConfigData& data);
  // Stores and announces a configuration as one step, so that the stored
  // record and the last "config" event always hold the same configuration;
  // with keep_config also writes it to the state folder. A failed write is
  // logged and changes nothing else.
  void PublishConfig(const ConfigData& data);
  void OpenAdminWindow();

  HostContext* context() const { return ctx_; }
  const Config& config() const { return config_; }
  // The service settings as Startup would have read them, for programs that
  // serve the API without reading config.yaml; call it before the server starts.
  void setConfig(Config config) { config_ = std::move(config); }
  // The function that Startup runs on the server task; set before Startup.
  void setServerStarter(ServerStarter starter) { serverStarter_ = std::move(starter); }

 private:
  void emit(std::string_view name, std::string payloadJson);
  // "Event emitted: <event>", with " (<details>)" when there are any.
  static void logEmitted(std::string_view event, const std::string& details);
  // What the figures count of a command besides its event: the lamps.
  static void countSent(const IndicatorData& data);
  template <typename Record>
  static void countSent(const Record&) {}

  HostContext* ctx_ = nullptr;
  Config config_;
  mutable std::shared_mutex mu_;
  std::mutex publishMu_;  // taken before mu_, never while holding it
  ConfigData configData_;
  std::optional<KeptConfig> kept_;  // set by Startup with keep_config
  ServerStarter serverStarter_;
};

std::unique_ptr<App> NewApp();

}  // namespace kestrova
