#include <chrono>
#include <thread>

#include "body_decoding.h"
#include "handlers.h"
#include "image_inline.h"
#include "log.h"
#include "validator.h"

namespace kestrova {
namespace {

Reply success(std::string message) {
  return jsonReply(200, toJson(SuccessResponse{std::move(message)}));
}
Reply failure(unsigned status, std::string error) {
  return jsonReply(status, toJson(ErrorResponse{std::move(error)}));
}

// One JSON display command: what differs between the screens.
template <typename Record>
struct Command {
  const char* name;     // as in the log lines
  const char* success;  // the reply's message
  void (App::*emit)(const Record&);
  // The received line's name, where it differs from `name`.
  const char* receivedName = nullptr;
  // Alert only: the decoding failure's reply text, whatever the cause.
  const char* decodeFailureReply = nullptr;
  void (*prepare)(Record&) = nullptr;
};

template <typename Record>
Reply runCommand(App& app, const HttpRequest& request, const Command<Record>& command) {
  logf("API: Received {} event", command.receivedName ? command.receivedName : command.name);
  Record record;
  if (auto decoded = decodeBody(request, record); !decoded) {
    logf("Error parsing {} data: {}", command.name, decoded.error());
    return failure(400, command.decodeFailureReply ? command.decodeFailureReply : decoded.error());
  }
  if (auto valid = ValidateStruct(record); !valid) {
    logf("Validation error: {}", valid.error());
    return failure(400, valid.error());
  }
  if (command.prepare) command.prepare(record);
  (app.*command.emit)(record);
  return success(command.success);
}

}  // namespace

Reply HealthCheck(App&, const HttpRequest&) { return success("API server is running"); }

Reply RestartService(App& app, const HttpRequest&) {
  if (HostContext* host = app.context()) {
    std::thread([host] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      host->quit();
    }).detach();
  }
  return success("Restart service event received");
}

Reply Standby(App& app, const HttpRequest& request) {
  return runCommand<StandbyData>(app, request,
                                 {"standby", "Screen changed to standby", &App::EmitStandby});
}

Reply Wait(App& app, const HttpRequest& request) {
  return runCommand<WaitData>(app, request, {"wait", "Wait screen displayed", &App::EmitWait});
}

Reply Payment(App& app, const HttpRequest& request) {
  return runCommand<PaymentData>(app, request,
                                 {"payment", "Payment screen displayed", &App::EmitPayment});
}

Reply GateIn(App& app, const HttpRequest& request) {
  return runCommand<GateInData>(app, request,
                                {"gate_in", "Gate entry screen displayed", &App::EmitGateIn});
}

Reply GateOut(App& app, const HttpRequest& request) {
  return runCommand<GateOutData>(app, request,
                                 {"gate_out", "Gate exit screen displayed", &App::EmitGateOut});
}

Reply Alert(App& app, const HttpRequest& request) {
  return runCommand<AlertData>(
      app, request,
      {.name = "alert",
       .success = "Alert screen displayed",
       .emit = &App::EmitAlert,
       .decodeFailureReply = "Invalid JSON format",
       .prepare = [](AlertData& alert) { alert.IconUrl = ProcessIconURL(alert.IconUrl); }});
}

Reply Indicator(App& app, const HttpRequest& request) {
  logLine("API: Received indicator event");
  IndicatorData data;
  decodeFormValues(request, data);
  app.EmitIndicator(data);
  return success("Hardware indicators updated");
}

Reply GetConfig(App& app, const HttpRequest&) {
  return jsonReply(200, toJson(app.GetActiveConfig()));
}

Reply UpdateConfig(App& app, const HttpRequest& request) {
  return runCommand<ConfigData>(app, request,
                                {.name = "config",
                                 .success = "Config updated successfully",
                                 .emit = &App::PublishConfig,
                                 .receivedName = "update config",
                                 .prepare = ProcessConfigData});
}

}  // namespace kestrova
