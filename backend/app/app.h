#pragma once
// The application object: the one sender of display events and holder of the
// active display configuration.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/kept_config.h"
#include "base/result.h"
#include "records/display_commands.h"
#include "records/json.h"
#include "records/records.h"

namespace kestrova {

class ProgramMetrics;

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

// What the application object is handed at start.
struct AppSettings {
  std::string adminURL;  // what OpenAdminWindow opens
  // Where every accepted display configuration is kept, to be shown again
  // after a restart; empty: nothing is kept.
  std::string keptConfigDirectory;
};

class App {
 public:
  // `host` receives the display events (none: they are only counted and
  // logged); `metrics` counts them.
  App(HostContext* host, ProgramMetrics& metrics, AppSettings settings = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // With a kept configuration: stores and sends it, so that it is the page's
  // first event, and logs where it came from. Call it before the server
  // starts, ahead of any screen the controller sends.
  void RestoreKeptConfig();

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
  // Stores and announces a configuration as one step, so that the stored
  // record and the last "config" event always hold the same configuration;
  // with keep_config also writes it to the state folder. A failed write is
  // logged and changes nothing else.
  void PublishConfig(const ConfigData& data);
  void OpenAdminWindow();

  HostContext* context() const { return ctx_; }

 private:
  // Replaces the stored record; only together with its "config" event.
  void storeActiveConfig(const ConfigData& data);
  void emit(std::string_view name, std::string payloadJson);
  // "Event emitted: <event>", with " (<details>)" when there are any.
  static void logEmitted(std::string_view event, const std::string& details);
  // What the figures count of a command besides its event: the lamps.
  void countSent(const IndicatorData& data);
  template <typename Record>
  void countSent(const Record&) {}

  HostContext* const ctx_;
  ProgramMetrics& metrics_;
  const std::string adminURL_;
  mutable std::shared_mutex mu_;
  std::mutex publishMu_;  // taken before mu_, never while holding it
  ConfigData configData_;
  std::optional<KeptConfig> kept_;
};

}  // namespace kestrova
