#pragma once
// Real HTTP over loopback against the controller API server, with a recording
// stand-in for the window host.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/server.h"
#include "app/app.h"
#include "handlers/handlers.h"
#include "metrics/program_metrics.h"
#include "unit/recording_host.h"
#include "webrtc/webrtc.h"

namespace kestrova::testing {

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names lower-cased
  std::string body;
  std::string error;  // transport failure, empty when a response came

  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      if (key == name) values.push_back(value);
    }
    return values;
  }
  bool has(const std::string& name) const {
    for (const auto& entry : headers) {
      if (entry.first == name) return true;
    }
    return false;
  }
};

struct HttpRequestSpec {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  bool chunked = false;
  long timeoutMs = 30000;
  std::string source;  // the local address to send from (127.0.0.x); empty: any
  std::string caFile;  // for https: the certificate to trust
};

inline HttpResponse httpCall(const HttpRequestSpec& spec) {
  HttpResponse response;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  bool typed = false;
  for (const auto& h : spec.headers) {
    headers = curl_slist_append(headers, h.c_str());
    typed = typed || h.rfind("Content-Type", 0) == 0;
  }
  // curl would otherwise declare a form body on its own.
  if (!typed) headers = curl_slist_append(headers, "Content-Type:");
  if (spec.chunked) headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  // No "Expect: 100-continue" round trip.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, spec.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, spec.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!spec.source.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, spec.source.c_str());
  if (!spec.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, spec.caFile.c_str());
  if (spec.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!spec.body.empty() || spec.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, spec.body.data());
    if (!spec.chunked) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)spec.body.size());
    } else {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)-1);
    }
  }
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
        std::string line(data, size * n);
        auto* r = static_cast<HttpResponse*>(user);
        if (line.rfind("HTTP/", 0) == 0) r->headers.clear();
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
          while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
          r->headers.emplace_back(name, value);
        }
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
        static_cast<HttpResponse*>(user)->body.append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) response.error = curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

// Captures standard error while it lives. A failed assertion that ends a
// test early still closes the capture, which would otherwise abort the next
// test that captures (one capture at a time per test program).
class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // What was written since the capture began; the capture ends.
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// The components the handlers act on, built as the program's start-up builds
// them, with a recording stand-in for the window host.
class TestComponents {
 protected:
  Services services(DocumentSettings documents = {}) {
    return {.app = app_, .metrics = metrics_, .streaming = streaming_, .documents = documents};
  }

  RecordingHost host_;
  ProgramMetrics metrics_;
  ScreenStreaming streaming_;
  App app_{&host_, metrics_};
};

// The components and a server on 127.0.0.1 at a free port.
class ApiServerTest : public ::testing::Test, protected TestComponents {
 protected:
  void SetUp() override {
    auto started = ApiServer::Start(services(), {.host = "127.0.0.1"});
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(*started);
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }
  void TearDown() override { server_.reset(); }

  HttpResponse get(const std::string& path, std::vector<std::string> headers = {}) {
    return httpCall({"GET", base_ + path, "", std::move(headers)});
  }
  HttpResponse post(const std::string& path, const std::string& body,
                    std::string contentType = "application/json",
                    std::vector<std::string> headers = {}) {
    if (!contentType.empty()) headers.push_back("Content-Type: " + contentType);
    return httpCall({"POST", base_ + path, body, std::move(headers)});
  }

  std::unique_ptr<ApiServer> server_;
  std::string base_;
};

}  // namespace kestrova::testing
