/*
 * Exercises the logger through its text and JSON output, its spans, level filter, installation and
 * standard-output sink. Most tests use a fixture that swaps the sink for a vector of lines and
 * then compare whole lines, with the varying timestamp checked and cut off. Writer, level, styling
 * and format are shared by the whole process, so a test that changes one has to consider those
 * that run after it. Installing works only once per process, which is why the styling cases run in
 * child processes.
 */
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tesmo::log {
namespace {

// Whether `text` is a UTC timestamp with microseconds, 2026-01-02T03:04:05.123456Z.
bool is_timestamp(std::string_view text) {
  // Each 0 stands for any digit and every other character must match exactly. Only the shape is
  // tested, so a month of 99 would pass.
  constexpr std::string_view form = "0000-00-00T00:00:00.000000Z";
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool ok = form[i] == '0' ? (text[i] >= '0' && text[i] <= '9') : text[i] == form[i];
    if (!ok) return false;
  }
  return true;
}

// Ten characters of date, the T, eight of time, the dot, six of fraction and the Z: 10 + 1 + 8 + 1
// + 6 + 1 = 27.
constexpr std::size_t kTimestampSize = 27;

// A plain line with its timestamp and the following space removed.
std::string without_timestamp(const std::string& line) {
  if (line.size() <= kTimestampSize || !is_timestamp(line.substr(0, kTimestampSize)) ||
      line[kTimestampSize] != ' ') {
    // Returning a marked line instead of failing here makes the caller's comparison fail and print
    // the whole line.
    return "<no timestamp>" + line;
  }
  return line.substr(kTimestampSize + 1);
}

// Captures everything the sink writes; restores stdout and the default level
// afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_styled(false);
    set_max_level(Level::Trace);
    // The line is copied into a string, because the view need not stay valid once the writer
    // returns.
    set_writer([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    // The writer holds a pointer to this fixture, so it has to be gone before the fixture is
    // destroyed.
    set_writer({});
    set_max_level(Level::Off);
  }
  std::vector<std::string> lines_;
};

TEST_F(LogTest, LineLayout) {
  struct Case {
    Level level;
    const char* target;
    const char* message;
    std::vector<Field> fields;
    const char* expected;
  };
  // Level names are right-aligned to five columns, hence the leading space of WARN and INFO.
  // Fields named log.target and log.line are left out of the text, and an empty message leaves no
  // second space before the fields.
  const Case cases[] = {
      {Level::Error, "tesmo::solr", "request failed", {}, "ERROR tesmo::solr: request failed\n"},
      {Level::Warn, "tesmo::drs::ingest", "skipping file",
       {{"path", debug_str("/a b/c.nc")}, {"count", debug_value(3)}},
       " WARN tesmo::drs::ingest: skipping file path=\"/a b/c.nc\" count=3\n"},
      {Level::Info, "tesmo_ingest::config", "loaded", {}, " INFO tesmo_ingest::config: loaded\n"},
      {Level::Debug, "t", "m", {}, "DEBUG t: m\n"},
      {Level::Trace, "t", "m", {}, "TRACE t: m\n"},
      {Level::Warn, "t", "facade record",
       {{"log.target", "\"x\""}, {"log.line", "12"}, {"k", "1"}},
       " WARN t: facade record k=1\n"},
      {Level::Warn, "t", "", {{"k", "1"}}, " WARN t: k=1\n"},
  };
  for (const Case& c : cases) {
    lines_.clear();
    emit(c.level, c.target, c.message, c.fields);
    ASSERT_EQ(lines_.size(), 1u) << c.expected;
    EXPECT_EQ(without_timestamp(lines_[0]), c.expected);
  }
}

TEST_F(LogTest, TimestampIsCurrentUtcWithMicroseconds) {
  // The clock the logger reads (CLOCK_REALTIME); std::time() reads a coarse one
  // that can lag a few milliseconds behind across a second's boundary.
  const auto seconds_now = [] {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  };
  // The logged time is cut to whole seconds and must lie between two readings taken around the
  // call, so the test also holds when a second ticks over in between.
  const std::time_t before = seconds_now();
  emit(Level::Warn, "t", "m");
  const std::time_t after = seconds_now();
  ASSERT_EQ(lines_.size(), 1u);
  ASSERT_TRUE(is_timestamp(lines_[0].substr(0, kTimestampSize))) << lines_[0];

  std::tm parts{};
  // The first 19 characters run up to the seconds; get_time can't read the fraction.
  std::istringstream in(lines_[0].substr(0, 19));
  in >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
  ASSERT_FALSE(in.fail());
  // timegm takes the parts as UTC. mktime would apply the local time zone and shift the result on
  // most machines.
  const std::time_t logged = timegm(&parts);
  EXPECT_GE(logged, before);
  EXPECT_LE(logged, after);
}

TEST_F(LogTest, SpansNestOutermostFirstAndEndWithTheirScope) {
  {
    Span outer(Level::Info, "ingest_dataset",
               {{"dataset", debug_str("cmip6")}, {"batch_size", debug_value(1000)}});
    emit(Level::Warn, "tesmo::drs::ingest", "walking");
    {
      Span inner(Level::Debug, "flush", {{"collection", debug_str("latest")}});
      // A span without fields prints its bare name with no braces. Both spans close at the end of
      // this block, so the next line shows only the outer one again.
      Span bare(Level::Trace, "bare");
      emit(Level::Warn, "tesmo::solr", "sent", {{"n", "2"}});
    }
    emit(Level::Warn, "tesmo::drs::ingest", "done");
  }
  emit(Level::Warn, "t", "outside");
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(without_timestamp(lines_[0]),
            " WARN ingest_dataset{dataset=\"cmip6\" batch_size=1000}: tesmo::drs::ingest: walking\n");
  EXPECT_EQ(without_timestamp(lines_[1]),
            " WARN ingest_dataset{dataset=\"cmip6\" batch_size=1000}:flush{collection=\"latest\"}:"
            "bare: tesmo::solr: sent n=2\n");
  EXPECT_EQ(without_timestamp(lines_[2]),
            " WARN ingest_dataset{dataset=\"cmip6\" batch_size=1000}: tesmo::drs::ingest: done\n");
  EXPECT_EQ(without_timestamp(lines_[3]), " WARN t: outside\n");
}

TEST_F(LogTest, SpanAboveTheMaximumLevelIsInert) {
  set_max_level(Level::Warn);
  {
    // Info is more verbose than the Warn limit, so this span never shows, while the one opened
    // inside it still prints, without a parent.
    Span info(Level::Info, "ingest_dataset", {{"dataset", "\"d\""}});
    Span warn(Level::Warn, "kept");
    emit(Level::Warn, "t", "inside");
  }
  emit(Level::Warn, "t", "after");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(without_timestamp(lines_[0]), " WARN kept: t: inside\n");
  EXPECT_EQ(without_timestamp(lines_[1]), " WARN t: after\n");
}

TEST_F(LogTest, SpansBelongToTheirThread) {
  // This span stays open while the other thread logs, so its absence from that line shows that
  // open spans are kept per thread, although the sink is shared.
  Span main_span(Level::Info, "main_only");
  std::thread other([] { emit(Level::Warn, "t", "from other thread"); });
  // Joining first also means the other thread's write to lines_ has finished before it is read
  // here.
  other.join();
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(without_timestamp(lines_[0]), " WARN t: from other thread\n");
}

TEST_F(LogTest, StyledLine) {
  set_styled(true);
  {
    Span span(Level::Info, "flush", {{"collection", "\"files\""}});
    emit(Level::Info, "tesmo::solr", "sent batch", {{"size", "10"}});
  }
  ASSERT_EQ(lines_.size(), 1u);
  const std::string& line = lines_[0];
  // With a start position of 0, rfind can only match at the beginning, so this is a prefix test.
  ASSERT_EQ(line.rfind("\x1b[2m", 0), 0u) << line;
  // The dim sequence before the timestamp is four bytes long: ESC, [, 2 and m.
  EXPECT_TRUE(is_timestamp(line.substr(4, kTimestampSize))) << line;
  EXPECT_EQ(line.substr(4 + kTimestampSize),
            "\x1b[0m "
            "\x1b[32m INFO\x1b[0m "
            "\x1b[1mflush\x1b[0m{\x1b[3mcollection\x1b[0m=\"files\"}: "
            "\x1b[2mtesmo::solr:\x1b[0m "
            "sent batch \x1b[3msize\x1b[0m=10\n");
}

TEST_F(LogTest, LevelColours) {
  const std::pair<Level, const char*> cases[] = {
      {Level::Trace, "\x1b[35mTRACE\x1b[0m"}, {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
      {Level::Info, "\x1b[32m INFO\x1b[0m"},  {Level::Warn, "\x1b[33m WARN\x1b[0m"},
      {Level::Error, "\x1b[31mERROR\x1b[0m"},
  };
  for (const auto& [level, coloured] : cases) {
    // The last argument asks for styling directly, so the fixture's set_styled(false) doesn't
    // matter.
    const std::string line = format_line(level, "t", "m", {}, true);
    // The match includes the reset that ends the timestamp and the space after the level, which
    // shows that the padding of INFO and WARN lies inside the colour.
    EXPECT_NE(line.find(std::string("\x1b[0m ") + coloured + " "), std::string::npos) << line;
  }
}

TEST_F(LogTest, PlainLinesCarryNoEscapes) {
  Span span(Level::Info, "s", {{"f", "1"}});
  emit(Level::Error, "t", "m", {{"k", "\"v\""}});
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].find('\x1b'), std::string::npos);
}

TEST_F(LogTest, LevelFiltering) {
  struct Case {
    Level max;
    const char* shown;  // one letter per emitted level, Error..Trace
  };
  const Case cases[] = {
      {Level::Off, ""},          {Level::Error, "E"},       {Level::Warn, "EW"},
      {Level::Info, "EWI"},      {Level::Debug, "EWID"},    {Level::Trace, "EWIDT"},
  };
  // Runs from Error to Trace, the same order as the letters in shown. With a limit of Info the
  // first three emit a line and the result is EWI.
  const std::pair<Level, char> levels[] = {{Level::Error, 'E'}, {Level::Warn, 'W'},
                                           {Level::Info, 'I'},  {Level::Debug, 'D'},
                                           {Level::Trace, 'T'}};
  for (const Case& c : cases) {
    lines_.clear();
    set_max_level(c.max);
    std::string shown;
    for (const auto& [level, letter] : levels) {
      const std::size_t before = lines_.size();
      TESMO_LOG(level, "t", "message {}", 1);
      if (lines_.size() > before) shown += letter;
    }
    EXPECT_EQ(shown, c.shown) << "max level " << static_cast<int>(c.max);
  }
}

TEST_F(LogTest, DisabledEventDoesNotEvaluateItsArguments) {
  set_max_level(Level::Warn);
  int evaluated = 0;
  // Counts its own calls. The count stays 0 after the filtered Debug event and becomes 1 after the
  // Warn event, so the macro must test the level before it touches its arguments.
  auto expensive = [&evaluated] { return ++evaluated; };
  TESMO_LOG(Level::Debug, "t", "value {}", expensive());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(lines_.empty());
  TESMO_LOG(Level::Warn, "t", "value {}", expensive());
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(without_timestamp(lines_[0]), " WARN t: value 1\n");
}

// JSON records: one object per line, whatever the message and the fields
// hold; fields read back from their debug forms; the spans' fields after
// the event's own; the texts of TESMO_LOG as they are, escaped by JSON.
TEST_F(LogTest, JsonRecords) {
  set_format(Format::Json);
  {
    Span outer(Level::Info, "ingest_dataset",
               {{"dataset", debug_str("cmip6")}, {"batch_size", debug_value(1000)}});
    Span inner(Level::Info, "flush", {{"collection", debug_str("latest")}});
    // The fields probe name clashes and value types: dataset also exists on the outer span,
    // message is a name the record itself uses, 0.5 reads back as a number and token only as a
    // string.
    emit(Level::Warn, "tesmo::drs::ingest", "two\nlines",
         {{"cause", debug_str("No such file \"x\"\x1b[31m\xff")},
          {"dataset", debug_str("shadowed")},
          {"message", debug_str("taken")},
          {"log.line", "12"},
          {"ratio", "0.5"},
          {"bare", "token"}});
    TESMO_LOG(Level::Error, "t", "skipping {} at {}", "/data/a\nb\x1b]0;x\x07.nc", 7);
  }
  emit(Level::Info, "t", "outside");
  // Reset before the assertions, because a failing ASSERT leaves the test at once and TearDown
  // doesn't restore the format.
  set_format(Format::Text);

  ASSERT_EQ(lines_.size(), 3u);
  for (const std::string& line : lines_) {
    // The first newline must be the last character, so the one inside the message has been escaped
    // and the record stays on one line.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  const auto first = nlohmann::json::parse(lines_[0]);
  ASSERT_TRUE(first["time"].is_string());
  EXPECT_TRUE(is_timestamp(first["time"].get<std::string>())) << lines_[0];
  // The event's dataset wins at the top level while the spans list keeps cmip6. The clashing
  // message field and log.line are gone, and the byte FF has become U+FFFD.
  nlohmann::json expected = {
      {"level", "WARN"},
      {"target", "tesmo::drs::ingest"},
      {"message", "two\nlines"},
      {"cause", "No such file \"x\"\x1b[31m\xef\xbf\xbd"},
      {"dataset", "shadowed"},
      {"ratio", 0.5},
      {"bare", "token"},
      {"collection", "latest"},
      {"batch_size", 1000},
      {"spans", {{{"name", "ingest_dataset"}, {"dataset", "cmip6"}, {"batch_size", 1000}},
                 {{"name", "flush"}, {"collection", "latest"}}}},
  };
  nlohmann::json without_time = first;
  without_time.erase("time");
  // nlohmann::json sorts its keys, so this comparison can't notice a changed member order; that
  // takes the raw text.
  EXPECT_EQ(without_time, expected) << lines_[0];
  // The members keep their order: the record's own, then the fields.
  EXPECT_THAT(lines_[0], ::testing::StartsWith("{\"time\":"));
  EXPECT_THAT(lines_[0], ::testing::HasSubstr(
                             "\"level\":\"WARN\",\"target\":\"tesmo::drs::ingest\",\"message\":"));

  const auto second = nlohmann::json::parse(lines_[1]);
  EXPECT_EQ(second["level"], "ERROR");
  EXPECT_EQ(second["message"], "skipping /data/a\nb\x1b]0;x\x07.nc at 7");
  // This event has no dataset field of its own, so the span's value reaches the top level.
  EXPECT_EQ(second["dataset"], "cmip6");

  const auto third = nlohmann::json::parse(lines_[2]);
  EXPECT_EQ(third["message"], "outside");
  // Without open spans the member is still present, as an empty array.
  EXPECT_EQ(third["spans"], nlohmann::json::array());
  EXPECT_FALSE(third.contains("dataset"));
}

// The text format escapes what TESMO_LOG is given; record_text follows the
// format.
TEST_F(LogTest, RecordTextFollowsTheFormat) {
  TESMO_LOG(Level::Warn, "t", "at {}", "/a\nb");
  EXPECT_EQ(without_timestamp(lines_.at(0)), " WARN t: at /a\\nb\n");
  EXPECT_EQ(record_text("/a\nb"), "/a\\nb");
  set_format(Format::Json);
  // In JSON the text stays raw because the JSON writer escapes it later; escaping here too would
  // double the backslashes. shown escapes in either format.
  EXPECT_EQ(record_text("/a\nb"), "/a\nb");
  EXPECT_EQ(shown("/a\nb"), "/a\\nb");
  set_format(Format::Text);
}

TEST(LogLevel, FromVerbosity) {
  EXPECT_EQ(level_from_verbosity(0), Level::Warn);
  EXPECT_EQ(level_from_verbosity(1), Level::Info);
  EXPECT_EQ(level_from_verbosity(2), Level::Debug);
  EXPECT_EQ(level_from_verbosity(3), Level::Trace);
  // Counts above 3 stay at Trace instead of running past the last level.
  EXPECT_EQ(level_from_verbosity(255), Level::Trace);
}

TEST(LogDebugStr, Escapes) {
  // The nul case passes its length, 3 + 1 + 3 = 7, since a plain C string would end at the nul.
  // Single quotes and printable non-ASCII letters stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain/path_v1.nc", R"("plain/path_v1.nc")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"it's", R"("it's")"},
      {"Größe", R"("Größe")"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(debug_str(text), expected) << text;
}

TEST(LogInstall, SecondInstallFails) {
  install(Level::Warn);
  EXPECT_FALSE(install(Level::Trace));
  // The refused install asked for Trace, so Info being disabled shows that it left the level
  // alone.
  EXPECT_FALSE(enabled(Level::Info));
  set_max_level(Level::Off);
}

// install() reads NO_COLOR; it can run only once per process, so each case
// runs in a child.
TEST(LogInstallDeathTest, NoColorDecidesStyling) {
  // In this style the child runs the test binary afresh, so it doesn't inherit an install already
  // done in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An empty NO_COLOR counts as unset and leaves styling on.
  const std::pair<const char*, bool> cases[] = {{"1", false}, {"", true}, {nullptr, true}};
  for (const auto& [value, expect_styled] : cases) {
    // The child reports through its exit code: 3 if install refused, 1 if the escapes differ from
    // what was expected, 0 if they agree.
    EXPECT_EXIT(
        {
          if (value) setenv("NO_COLOR", value, 1); else unsetenv("NO_COLOR");
          if (!install(Level::Warn)) std::_Exit(3);
          std::string line;
          set_writer([&line](std::string_view l) { line = l; });
          emit(Level::Warn, "t", "m", {{"k", "1"}});
          const bool has_escapes = line.find('\x1b') != std::string::npos;
          std::_Exit(has_escapes == expect_styled ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "NO_COLOR=" << (value ? value : "<unset>");
  }
}

// The default sink writes to standard output; lines written from many threads
// at once must arrive whole.
TEST(LogStdout, ConcurrentLinesNeverInterleave) {
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  // Text already buffered must reach the real standard output before descriptor 1 is pointed at
  // the capture file, or it would end up among the log lines.
  std::fflush(stdout);
  const int saved_stdout = dup(STDOUT_FILENO);
  ASSERT_GE(saved_stdout, 0);
  ASSERT_GE(dup2(fileno(capture), STDOUT_FILENO), 0);

  // No writer is set here, so the default sink is used; this relies on the fixture's TearDown
  // having removed its own.
  set_styled(true);
  set_max_level(Level::Info);
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  const std::string payload(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &payload] {
      Span span(Level::Info, "worker", {{"id", debug_value(t)}});
      for (int i = 0; i < kLines; ++i) {
        emit(Level::Info, "tesmo::drs::ingest", payload, {{"i", debug_value(i)}});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  set_max_level(Level::Off);
  // Flushed while descriptor 1 still leads to the capture file; after the switch back, any
  // buffered lines would go to the real output and be missing from the count.
  std::fflush(stdout);
  dup2(saved_stdout, STDOUT_FILENO);
  close(saved_stdout);

  // The duplicated descriptor shares its file position with capture, which the writes left at the
  // end.
  std::rewind(capture);
  std::string content;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) content.append(buf, n);
  std::fclose(capture);

  // Every line must be exactly what one emit() call formats.
  std::vector<int> next(kThreads, 0);
  std::istringstream in(content);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_GT(line.size(), 4 + kTimestampSize) << line;
    ASSERT_TRUE(is_timestamp(line.substr(4, kTimestampSize))) << line;
    const std::string after_time = line.substr(4 + kTimestampSize);
    const std::string head = "\x1b[0m \x1b[32m INFO\x1b[0m \x1b[1mworker\x1b[0m{\x1b[3mid\x1b[0m=";
    ASSERT_EQ(after_time.substr(0, head.size()), head) << line;
    // Reads a single digit, which is enough for ids 0 to 7; more than ten threads would need real
    // number parsing.
    const int thread = after_time[head.size()] - '0';
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
    // Each thread's lines keep their order.
    const int i = next[thread]++;
    EXPECT_EQ("\x1b[2m" + line.substr(4, kTimestampSize) + head + std::to_string(thread) +
                  "}: \x1b[2mtesmo::drs::ingest:\x1b[0m " + payload + " \x1b[3mi\x1b[0m=" +
                  std::to_string(i),
              line);
  }
  // 8 threads times 500 lines must give 4000; this catches lines missing at a thread's end, which
  // the order check can't see.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace tesmo::log
