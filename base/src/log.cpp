#include "base/log.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <utility>

#include "base/json_writer.h"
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
std::atomic<Format> g_format{Format::Text};


// One entered span, rendered once when it is entered: events inside it only
// concatenate the segments. `fields` keeps the span's own fields for the
// JSON format.
struct SpanEntry {
  std::string plain;
  std::string styled;
  std::string name;
  std::vector<Field> fields;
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

// The time now, as 2026-01-02T03:04:05.123456Z; false when the clock
// cannot be read.
bool append_time(std::string& out) {
  timespec now{};
  tm parts{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || gmtime_r(&now.tv_sec, &parts) == nullptr) {
    return false;
  }
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                 parts.tm_min, parts.tm_sec, now.tv_nsec / 1000);
  return true;
}

void append_timestamp(std::string& out) {
  if (!append_time(out)) out += "<unknown time>";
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

// The level's name without the padding of the text format.
std::string_view level_name(Level level) {
  std::string_view text = level_text(level);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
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

// Whether `value` is a JSON number as debug_value writes integers and
// decimals: an optional minus, digits without a leading zero, an optional
// fraction.
bool is_json_number(std::string_view value) {
  std::size_t i = 0;
  if (i < value.size() && value[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
  if (i == digits || (value[digits] == '0' && i - digits > 1)) return false;
  if (i < value.size() && value[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
    if (i == fraction) return false;
  }
  return i == value.size();
}

// A field's value in JSON: the text of a quoted debug form, a number as it
// is, anything else as a text.
void write_json_value(json::Writer& out, std::string_view value) {
  if (auto text = ::text::parse_debug_quoted(value)) {
    out.string(*text);
  } else if (is_json_number(value)) {
    out.raw(value);
  } else {
    out.string(value);
  }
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

std::string record_text(std::string_view text) {
  return format() == Format::Json ? std::string(text) : shown(text);
}

void set_format(Format format) { g_format.store(format, std::memory_order_relaxed); }

Format format() { return g_format.load(std::memory_order_relaxed); }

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

std::string format_json_line(Level level, std::string_view target, std::string_view message,
                             const std::vector<Field>& fields) {
  json::Writer out;
  out.begin_object();
  std::string time;
  out.key("time");
  if (append_time(time)) {
    out.string(time);
  } else {
    out.null();
  }
  out.key("level").string(level_name(level));
  out.key("target").string(target);
  out.key("message").string(message);

  // Each name once: the record's own members, then the event's fields,
  // then those of its spans, the innermost first.
  std::vector<std::string_view> taken = {"time", "level", "target", "message", "spans"};
  const auto add = [&out, &taken](const Field& field) {
    if (hidden(field)) return;
    if (std::find(taken.begin(), taken.end(), field.name) != taken.end()) return;
    taken.push_back(field.name);
    out.key(field.name);
    write_json_value(out, field.value);
  };
  for (const Field& field : fields) add(field);
  for (auto span = t_spans.rbegin(); span != t_spans.rend(); ++span) {
    for (const Field& field : span->fields) add(field);
  }

  out.key("spans").begin_array();
  for (const SpanEntry& span : t_spans) {
    out.begin_object();
    out.key("name").string(span.name);
    std::vector<std::string_view> in_span = {"name"};
    for (const Field& field : span.fields) {
      if (hidden(field) ||
          std::find(in_span.begin(), in_span.end(), field.name) != in_span.end()) {
        continue;
      }
      in_span.push_back(field.name);
      out.key(field.name);
      write_json_value(out, field.value);
    }
    out.end_object();
  }
  out.end_array();
  out.end_object();
  std::string line = out.take();
  line += '\n';
  return line;
}

void emit(Level level, std::string_view target, std::string_view message,
          const std::vector<Field>& fields) {
  if (level == Level::Off || !enabled(level)) return;
  write_line(format() == Format::Json ? format_json_line(level, target, message, fields)
                                      : format_line(level, target, message, fields, styled()));
}

Span::Span(Level level, std::string name, std::vector<Field> fields) {
  if (level == Level::Off || !enabled(level)) return;
  std::string plain = render_span(name, fields, false);
  std::string styled_text = render_span(name, fields, true);
  t_spans.push_back({std::move(plain), std::move(styled_text), std::move(name), std::move(fields)});
  active_ = true;
}

Span::~Span() {
  if (active_ && !t_spans.empty()) t_spans.pop_back();
}

}  // namespace tesmo::log
