#pragma once
// The API description: the Swagger 2.0 document as a template and the record
// of values that completes it.
#include <string>
#include <vector>

namespace kestrova::docs {

struct SwaggerInfoRecord {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
  std::string Title;
  std::string Description;  // holds "{HOST:PORT}" until adapted to config.yaml
  std::string InfoInstanceName;
};

// Adapted once while the program initialises, read-only afterwards.
extern SwaggerInfoRecord SwaggerInfo;

extern const char* const docTemplate;

// The document filled from `info`; `info` is not changed. An empty host or
// base path leaves its member out.
std::string fillTemplate(const SwaggerInfoRecord& info);

}  // namespace kestrova::docs
