#include <gtest/gtest.h>

#include "exposition.h"
#include "program_metrics.h"

namespace kestrova {
namespace {

TEST(Exposition, EscapesLabelValuesAndHelpTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"back\\slash", "back\\\\slash"},
      {"a \"quoted\" word", "a \\\"quoted\\\" word"},
      {"two\nlines", "two\\nlines"},
      {"\\n as sent", "\\\\n as sent"},
  };
  for (const auto& [value, escaped] : cases) {
    Exposition out;
    out.sample("m", {{"l", value}}, std::uint64_t{1});
    EXPECT_EQ(out.text(), "m{l=\"" + std::string(escaped) + "\"} 1\n") << value;
  }
  Exposition out;
  out.family("m_total", Exposition::Type::kCounter, "a \"b\" \\ c\nd");
  EXPECT_EQ(out.text(), "# HELP m_total a \"b\" \\\\ c\\nd\n# TYPE m_total counter\n");
}

TEST(Exposition, SamplesWithSeveralLabelsOrNone) {
  Exposition out;
  out.sample("a", {}, std::int64_t{-2});
  out.sample("b", {{"x", "1"}, {"y", "2"}}, 0.25);
  EXPECT_EQ(out.text(), "a -2\nb{x=\"1\",y=\"2\"} 0.25\n");
}

TEST(RequestCounts, PathsOutsideTheTableCountAsOther) {
  RequestCounts counts;
  counts.setRoutes({"/health", "/wait"});
  counts.count(counts.slotOf("/wait"), 200);
  counts.count(counts.slotOf("/wait"), 200);
  counts.count(counts.slotOf("/wait"), 400);
  counts.count(counts.slotOf("/anything\"else"), 404);
  counts.count(counts.slotOf("/more"), 404);
  Exposition out;
  counts.appendTo(out);
  const std::string& text = out.text();
  EXPECT_NE(text.find("kestrova_requests_total{route=\"/wait\",status=\"200\"} 2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kestrova_requests_total{route=\"/wait\",status=\"400\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("kestrova_requests_total{route=\"other\",status=\"404\"} 2\n"),
            std::string::npos);
  EXPECT_EQ(text.find("/health\""), std::string::npos);  // nothing counted, no sample
  EXPECT_EQ(text.find("anything"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
