#pragma once
// The Prometheus text exposition format (version 0.0.4): metric families,
// each with its HELP and TYPE lines, then its samples.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrova {

inline constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

struct MetricLabel {
  std::string_view name;
  std::string_view value;  // any text: escaped as the format asks
};

class Exposition {
 public:
  enum class Type { kCounter, kGauge };

  // Starts a family: every sample that follows, until the next family, is
  // one of its.
  void family(std::string_view name, Type type, std::string_view help);

  void sample(std::string_view name, std::initializer_list<MetricLabel> labels,
              std::uint64_t value);
  void sample(std::string_view name, std::initializer_list<MetricLabel> labels, std::int64_t value);
  void sample(std::string_view name, std::initializer_list<MetricLabel> labels, double value);

  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  void beginSample(std::string_view name, std::initializer_list<MetricLabel> labels);

  std::string text_;
};

}  // namespace kestrova
