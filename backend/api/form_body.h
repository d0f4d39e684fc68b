#pragma once
// Form values in a request body, for the routes that read them: url-encoded
// by the form rules, multipart by libmicrohttpd's parser.
#include <microhttpd.h>

#include "http/http.h"

namespace kestrova {

// Fills the request's form fields from its body, by its content type.
void readFormBody(MHD_Connection* connection, HttpRequest& request);

}  // namespace kestrova
