/*
 * Pins down, character for character, the text render_error makes from an AppError. A table of
 * small errors sets message, causes, hint, location and advice against complete outputs. Two
 * further tests cover index alignment once there are more than ten causes, and context(), which
 * wraps an error so that its message joins the causes of a new one.
 */
#include "tesmo_ingest/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmo_ingest {
namespace {

struct RenderCase {
  const char* name;
  AppError error;
  const char* expected;
};

TEST(RenderError, Layouts) {
  // Fields are given by position: message, causes, location, hint, advice. The location stands
  // before the hint here although it is printed after it, and both are strings, so swapping them
  // still compiles.
  const RenderCase cases[] = {
      {"no causes", {"couldn't open orbalis.conf", {}}, "Error: couldn't open orbalis.conf\n"},
      {"one cause",
       {"error building DRS config", {"root_dir does not exist"}},
       "Error: error building DRS config\n"
       "\n"
       "Caused by:\n"
       "    root_dir does not exist\n"},
      {"several causes are numbered from 0",
       {"error ingesting data to solr", {"request failed", "connection refused"}},
       "Error: error ingesting data to solr\n"
       "\n"
       "Caused by:\n"
       "    0: request failed\n"
       "    1: connection refused\n"},
      {"continuation lines of a single cause",
       {"top", {"first line\nsecond line\nthird"}},
       "Error: top\n"
       "\n"
       "Caused by:\n"
       "    first line\n"
       "    second line\n"
       "    third\n"},
      {"continuation lines of a numbered cause",
       {"top", {"a\nb", "c"}},
       "Error: top\n"
       "\n"
       "Caused by:\n"
       "    0: a\n"
       "       b\n"
       "    1: c\n"},
      {"a hint follows the message, the location comes last",
       {"solr.port value is invalid", {}, "orbalis.conf, line 4", "from 1 to 65535\nor absent"},
       "Error: solr.port value is invalid\n"
       "  from 1 to 65535\n"
       "  or absent\n"
       "  in orbalis.conf, line 4\n"},
      {"advice comes after everything else",
       {"error ingesting data to solr",
        {"Given data-dir was not contained in any known dataset"},
        "",
        "",
        {"the configured roots:\n  /data/a (a)", "see tesmo-ingest datasets"}},
       "Error: error ingesting data to solr\n"
       "\n"
       "Caused by:\n"
       "    Given data-dir was not contained in any known dataset\n"
       "  the configured roots:\n"
       "    /data/a (a)\n"
       "  see tesmo-ingest datasets\n"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(render_error(c.error), c.expected) << c.name;
  }
}

TEST(RenderError, IndexIsRightAlignedInFiveColumns) {
  AppError error{"top", {}};
  for (int i = 0; i < 12; ++i) error.causes.push_back("c" + std::to_string(i));
  const std::string text = render_error(error);
  // The index is padded to five columns, so 9 gets four spaces before it and 10 gets three, which
  // keeps the colons in line. The leading newline in the search text makes the number of spaces
  // count exactly.
  EXPECT_NE(text.find("\n    9: c9\n   10: c10\n   11: c11\n"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST(RenderError, ContextPutsTheOldErrorFirstAmongTheCauses) {
  const AppError inner{"inner", {"root cause"}};
  // The result is a new error and inner stays as it was; the causes run from the nearest to the
  // root.
  const AppError outer = inner.context("outer");
  EXPECT_EQ(outer.message, "outer");
  EXPECT_EQ(outer.causes, (std::vector<std::string>{"inner", "root cause"}));
  EXPECT_EQ(render_error(AppError{"only", {}}.context("ctx")),
            "Error: ctx\n\nCaused by:\n    only\n");
}

}  // namespace
}  // namespace tesmo_ingest
