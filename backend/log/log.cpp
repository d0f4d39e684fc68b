#include "log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

namespace kestrova {
namespace {

spdlog::logger& logger() {
  static std::shared_ptr<spdlog::logger> instance = [] {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto created = std::make_shared<spdlog::logger>("kestrova", std::move(sink));
    created->set_pattern("%Y/%m/%d %H:%M:%S %v");
    created->set_level(spdlog::level::trace);
    created->flush_on(spdlog::level::trace);
    return created;
  }();
  return *instance;
}

}  // namespace

void logLine(std::string_view message) { logger().info("{}", message); }

void logFatal(std::string_view message) {
  logLine(message);
  logger().flush();
  _exit(1);
}

}  // namespace kestrova
