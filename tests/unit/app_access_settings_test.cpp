// The access settings of config.yaml fail closed: whatever in them cannot be
// used as written stops the program, and a file without them is read as
// before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/config.h"

namespace kestrova {
namespace {

// One row of the table: the text of a config.yaml and the outcome it must have. The text goes
// straight to checkAccessSettings(), so no file is written.
struct AccessCase {
  const char* name;
  const char* yaml;
  // Matched as a part of the message, not the whole, so a row can pin the key without fixing the
  // rest, as "api_token (line " does.
  const char* error;  // nullptr: the settings are usable
};

// A file that does not parse is refused only when it also sets an access key: the line "\tport:
// 6000" passes after "title: Gate" and fails after an api_token. The token length is tested on
// both sides of its limit: the 15 characters of "0123456789abcde" are refused, the 16 of
// "0123456789abcdef" are accepted.
TEST(AccessSettings, FailClosedTable) {
  const AccessCase cases[] = {
      {"no file content", "", nullptr},
      {"usable settings",
       "api_token: 0123456789abcdef\nviewer_token: \"fedcba9876543210-x\"\n"
       "allowed_clients: [10.0.0.1, 10.1.0.0/16]\ntls_cert: /c.pem\ntls_key: /k.pem\n",
       nullptr},
      {"one allowed client without a list", "allowed_clients: 10.0.0.1\n", nullptr},
      {"an empty list allows every address", "allowed_clients: []\n", nullptr},
      {"a malformed address is left to the server's warning", "allowed_clients: [10.0.0.300]\n",
       nullptr},
      {"a tab in a file without access keys", "title: Gate\n\tport: 6000\n", nullptr},
      {"a tab beside access keys that are only comments",
       "# api_token: 0123456789abcdef\nport:\t[\n", nullptr},
      {"other keys keep their own decoding", "port: \"6000\"\ntitle: [a]\n", nullptr},
      {"a tab in a file that sets a token", "api_token: 0123456789abcdef\n\tport: 6000\n",
       "the file does not parse (yaml: line 2: "},
      {"a file that does not parse names every access key it sets",
       "tls_cert: /c.pem\ntls_key: /k.pem\nhost: [unclosed\n", ") and it sets tls_cert, tls_key"},
      {"a top level that is a list", "- api_token: 0123456789abcdef\n",
       "the top level is not a mapping) and it sets api_token"},
      {"a list where a token is expected", "port: 6000\napi_token: [\"s3cret-s3cret-s3cret\"]\n",
       "api_token (line 2): a list where a text is expected"},
      {"a mapping where a token is expected", "viewer_token: {a: b}\n",
       "viewer_token (line 1): a mapping where a text is expected"},
      {"a mapping for allowed_clients", "allowed_clients: {10.0.0.1: yes}\n",
       "allowed_clients (line 1): a mapping where a list of addresses is expected"},
      {"allowed_clients without a value", "allowed_clients:\nport: 1\n", "allowed_clients (line "},
      {"a list inside allowed_clients", "allowed_clients:\n  - [10.0.0.1]\n",
       "allowed_clients (line 2): an entry is a list where an address is expected"},
      {"a list for a certificate", "tls_cert: [/c.pem]\n",
       "tls_cert (line 1): a list where a file name is expected"},
      {"an empty key file", "tls_key: \"\"\n", "tls_key (line 1): empty"},
      {"a token without a value", "api_token:\n", "api_token (line "},
      {"an empty token", "api_token: ''\n", "api_token (line 1): empty"},
      {"a token with a leading blank", "viewer_token: \" 0123456789abcdef\"\n",
       "viewer_token (line 1): leading or trailing blanks"},
      {"a token with a trailing blank", "api_token: \"0123456789abcdef \"\n",
       "api_token (line 1): leading or trailing blanks"},
      {"a token with a trailing line break", "api_token: |\n  0123456789abcdef\n",
       "api_token (line 1): leading or trailing blanks"},
      {"a short token", "api_token: s3cret\n",
       "api_token (line 1): 6 characters; a token needs at least 16"},
      {"fifteen characters", "viewer_token: 0123456789abcde\n",
       "viewer_token (line 1): 15 characters; a token needs at least 16"},
      {"a token no header can carry", "api_token: \"0123456789abcdef\\u00e9\"\n",
       "api_token (line 1): characters other than printable ASCII"},
      {"a key in capitals", "API_TOKEN: 0123456789abcdef\n",
       "api_token (line 1): written as \"API_TOKEN\""},
      {"a key with a hyphen", "tls-cert: /c.pem\n", "tls_cert (line 1): written as \"tls-cert\""},
      {"a key inside another", "security:\n  api_token: 0123456789abcdef\n",
       "api_token (line 2): inside another key"},
      {"a key written twice", "api_token: 0123456789abcdef\napi_token: 0123456789abcdeg\n",
       "api_token (line 2): written twice"},
  };
  for (const auto& c : cases) {
    // All rows share the assertions below, so a failure needs the row's name to be traced.
    SCOPED_TRACE(c.name);
    const Status checked = checkAccessSettings(c.yaml);
    if (!c.error) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      // Ends the whole test at the first row that is wrongly accepted; the message is read only
      // from a refused row.
      ASSERT_FALSE(checked);
      EXPECT_THAT(checked.error(), ::testing::HasSubstr(c.error));
    }
  }
}

// Keeps the example configuration in step with the code: it must pass the access check and also
// decode without an error.
TEST(AccessSettings, TheInstalledConfigIsUsable) {
  // KESTROVA_SOURCE_DIR is joined to the path by literal concatenation, so the build must define
  // it as a quoted string.
  auto text = readWholeFile(KESTROVA_SOURCE_DIR "/config.example.yaml");
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(checkAccessSettings(*text));
  // Starts as a plain Config and not from serviceDefaults(), whose port is 6000 as well; otherwise
  // the port check below would pass even if the file had lost its port.
  Config config;
  ASSERT_TRUE(decodeConfig(*text, config));
  EXPECT_EQ(config.Port, 6000);
  EXPECT_EQ(config.OperatorPort, 6080);
}

}  // namespace
}  // namespace kestrova
