// What the display serves to the people who look after it, beside the
// controller's API: the live view of the screen.
#include "handlers.h"
#include "kViewerPage.h"

namespace kestrova {

Reply Viewer(App&, const HttpRequest&) { return {200, "text/html; charset=utf-8", kViewerPage}; }

}  // namespace kestrova
