#include "base/log.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <utility>

#include "base/std_output.h"
#include "base/text.h"

namespace tesmo::log {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

// The sink: where whole lines go. Guarded by g_sink_mutex, which is also held
// while a line is written so that lines from different threads never mix.
std::mutex g_sink_mutex;
std::function<void(std::string_view)> g_writer;  // guarded by g_sink_mutex
std::FILE* g_stream = nullptr;                   // guarded by g_sink_mutex; null: stdout
// The status line on standard error; empty when none is shown.
std::string g_status;  // guarded by g_sink_mutex

// Carriage return, then "erase to the end of the line".
constexpr std::string_view kEraseLine = "\r\x1b[K";

void write_stderr(std::string_view text) { std_output::write(stderr, text); }

// Under g_sink_mutex.
void erase_status() {
  if (!g_status.empty()) write_stderr(kEraseLine);
}
void draw_status() {
  if (g_status.empty()) return;
  std::string text(kEraseLine);
  text += g_status;
  write_stderr(text);
}

std::atomic<bool> g_installed{false};
// -1: not decided yet (NO_COLOR is read on first use), 0: plain, 1: styled.
std::atomic<int> g_styled{-1};
// The maximum level emitted, as an int of Level.
std::atomic<int> g_max_level{static_cast<int>(Level::Off)};


// One entered span, rendered once when it is entered: events inside it only
// concatenate the segments.
struct SpanEntry {
  std::string plain;
  std::string styled;
};

// The spans entered on this thread, outermost first.
thread_local std::vector<SpanEntry> t_spans;

void append_styled(std::string& out, std::string_view style, std::string_view text, bool styled) {
  if (styled) {
    out += style;
    out += text;
    out += kReset;
  } else {
    out += text;
  }
}

bool hidden(const Field& field) { return field.name.rfind("log.", 0) == 0; }

// Appends " name=value" for every shown field; the separator before the first
// one is omitted when `leading_space` is false.
void append_fields(std::string& out, const std::vector<Field>& fields, bool styled,
                   bool leading_space) {
  bool first = true;
  for (const Field& field : fields) {
    if (hidden(field)) continue;
    if (!first || leading_space) out += ' ';
    first = false;
    append_styled(out, kItalic, field.name, styled);
    out += '=';
    out += field.value;
  }
}

std::string render_span(std::string_view name, const std::vector<Field>& fields, bool styled) {
  std::string out;
  append_styled(out, kBold, name, styled);
  bool any_shown = false;
  for (const Field& field : fields) any_shown = any_shown || !hidden(field);
  if (any_shown) {
    out += '{';
    append_fields(out, fields, styled, false);
    out += '}';
  }
  out += ':';
  return out;
}

void append_timestamp(std::string& out) {
  timespec now{};
  tm parts{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || gmtime_r(&now.tv_sec, &parts) == nullptr) {
    out += "<unknown time>";
    return;
  }
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                 parts.tm_min, parts.tm_sec, now.tv_nsec / 1000);
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "  OFF";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
    case Level::Off: break;
  }
  return "";
}

// One write, flushed so that log lines appear as they happen even when the
// stream is a pipe; the report printed on the same stream keeps its place
// relative to them. A failed write loses the line and is kept by
// std_output, for the program to report at its end: the run goes on. Under
// g_sink_mutex.
void write_locked(std::FILE* stream, std::string_view text) {
  erase_status();
  std_output::write(stream, text);
  draw_status();
}

void write_line(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (g_writer) {
    g_writer(line);
    return;
  }
  write_locked(g_stream != nullptr ? g_stream : stdout, line);
}

}  // namespace

Level level_from_verbosity(unsigned verbosity) {
  switch (verbosity) {
    case 0: return Level::Warn;
    case 1: return Level::Info;
    case 2: return Level::Debug;
    default: return Level::Trace;
  }
}

std::string debug_str(std::string_view text) { return ::text::debug_quoted(text); }

std::string shown(std::string_view text) { return ::text::escape_controls(text); }

bool styling_from_environment() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

bool install(Level max_level) {
  if (g_installed.exchange(true)) return false;
  g_styled.store(styling_from_environment() ? 1 : 0);
  set_max_level(max_level);
  return true;
}

void set_writer(std::function<void(std::string_view)> writer) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_writer = std::move(writer);
}

void set_stream(std::FILE* stream) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_stream = stream;
}

void show_status(std::string text) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (text.empty()) erase_status();
  g_status = std::move(text);
  draw_status();
}

void clear_status() {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  erase_status();
  g_status.clear();
}

void write_text(std::FILE* stream, std::string_view text) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  write_locked(stream, text);
}

void set_max_level(Level max_level) {
  g_max_level.store(static_cast<int>(max_level), std::memory_order_relaxed);
}

bool enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

bool styled() {
  int state = g_styled.load(std::memory_order_relaxed);
  if (state < 0) {
    state = styling_from_environment() ? 1 : 0;
    g_styled.store(state, std::memory_order_relaxed);
  }
  return state == 1;
}

void set_styled(bool styled) { g_styled.store(styled ? 1 : 0, std::memory_order_relaxed); }

std::string format_line(Level level, std::string_view target, std::string_view message,
                        const std::vector<Field>& fields, bool styled) {
  std::string line;
  line.reserve(64 + target.size() + message.size());

  if (styled) line += kDim;
  append_timestamp(line);
  if (styled) line += kReset;
  line += ' ';

  append_styled(line, level_colour(level), level_text(level), styled);
  line += ' ';

  if (!t_spans.empty()) {
    for (const SpanEntry& span : t_spans) line += styled ? span.styled : span.plain;
    line += ' ';
  }

  if (styled) line += kDim;
  line += target;
  line += ':';
  if (styled) line += kReset;
  line += ' ';

  line += message;
  append_fields(line, fields, styled, !message.empty());
  line += '\n';
  return line;
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  if (!enabled(level)) return;
  emit(level, target, message, std::vector<Field>(fields));
}

void emit(Level level, std::string_view target, std::string_view message,
          const std::vector<Field>& fields) {
  if (level == Level::Off || !enabled(level)) return;
  write_line(format_line(level, target, message, fields, styled()));
}

Span::Span(Level level, std::string name, std::vector<Field> fields) {
  if (level == Level::Off || !enabled(level)) return;
  t_spans.push_back({render_span(name, fields, false), render_span(name, fields, true)});
  active_ = true;
}

Span::~Span() {
  if (active_ && !t_spans.empty()) t_spans.pop_back();
}

}  // namespace tesmo::log
