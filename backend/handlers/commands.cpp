#include <chrono>

#include "handlers/handlers.h"
#include "handlers/routes.h"
#include "http/body_decoding.h"
#include "inlining/image_inline.h"
#include "log/log.h"
#include "records/display_commands.h"
#include "validator/validator.h"

namespace kestrova {
namespace {

Reply success(std::string_view message) {
  return jsonReply(200, toJson(SuccessResponse{std::string(message)}));
}
Reply failure(unsigned status, std::string error) {
  return jsonReply(status, toJson(ErrorResponse{std::move(error)}));
}

// Pictures named by IP address, inlined before the record is shown.
void inlinePictures(AlertData& alert) { alert.IconUrl = ProcessIconURL(alert.IconUrl); }
void inlinePictures(ConfigData& config) { ProcessConfigData(config); }
template <typename Record>
void inlinePictures(Record&) {}

// A command read from JSON: decode, validate, prepare, emit, reply. `name`
// is the command in the log lines, `receivedAs` where its entry line differs.
template <typename Record, typename Emit>
Reply runCommand(const HttpRequest& request, const Command<Record>& row, std::string_view name,
                 std::string_view receivedAs, Emit emit) {
  logf("API: Received {} event", receivedAs.empty() ? name : receivedAs);
  Record record;
  if (auto decoded = decodeBody(request, record); !decoded) {
    logf("Error parsing {} data: {}", name, decoded.error());
    return failure(400, row.decodeFailureReply.empty() ? decoded.error()
                                                       : std::string(row.decodeFailureReply));
  }
  if (auto valid = ValidateStruct(record); !valid) {
    logf("Validation error: {}", valid.error());
    return failure(400, valid.error());
  }
  if (row.inlinesPictures) inlinePictures(record);
  emit(record);
  return success(row.reply);
}

// A command read from form values: every request is accepted.
template <typename Record>
Reply runFormCommand(const Services& services, const HttpRequest& request,
                     const Command<Record>& row) {
  logf("API: Received {} event", row.event());
  Record record;
  decodeFormValues(request, record);
  services.app.Emit(record);
  return success(row.reply);
}

// The handler of every display command.
template <typename Record>
Reply displayCommand(const Services& services, const HttpRequest& request) {
  constexpr const Command<Record>& row = CommandRow<Record>::row;
  if constexpr (row.readsForm) {
    return runFormCommand(services, request, row);
  } else {
    return runCommand(request, row, row.event(), {},
                      [&services](const Record& record) { services.app.Emit(record); });
  }
}

// The configuration update reads like a command, but stores what it shows.
constexpr Command<ConfigData> kConfigUpdate{
    .path = "/config", .reply = "Config updated successfully", .inlinesPictures = true};

// The reply goes out before the window closes and the process ends.
constexpr std::chrono::milliseconds kRestartDelay{10};

}  // namespace

Reply HealthCheck(const Services&, const HttpRequest&) { return success("API server is running"); }

Reply RestartService(const Services& services, const HttpRequest&) {
  if (HostContext* host = services.app.context()) host->quit(kRestartDelay);
  return success("Restart service event received");
}

Reply GetConfig(const Services& services, const HttpRequest&) {
  return jsonReply(200, toJson(services.app.GetActiveConfig()));
}

Reply UpdateConfig(const Services& services, const HttpRequest& request) {
  return runCommand(request, kConfigUpdate, "config", "update config",
                    [&services](const ConfigData& config) { services.app.PublishConfig(config); });
}

std::vector<Route> displayCommandRoutes() {
  std::vector<Route> routes;
  forEachCommand([&routes]<typename Record>(const Command<Record>& row) {
    routes.push_back({.method = "POST",
                      .path = row.path.data(),  // a literal: ends with its text
                      .handler = displayCommand<Record>,
                      .access = RouteAccess::kCommand,
                      .waitsOnNetwork = row.inlinesPictures,
                      .readsForm = row.readsForm});
  });
  return routes;
}

}  // namespace kestrova
