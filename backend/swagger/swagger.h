#pragma once
// The documentation routes: the page that shows the API description in an
// interactive viewer, and the description itself.
#include <string>

namespace kestrova {

extern const char* const kSwaggerPage;

// The description freshly filled from the record (the same text every time
// once the program has initialised).
std::string swaggerDocument();

}  // namespace kestrova
