#pragma once
// The process-wide logging facility: one sink (standard output by default),
// one line per event, nested spans with fields.
//
// Line layout of the text format (styling escapes omitted here):
//   2026-01-02T03:04:05.123456Z  WARN span{a="x" b=1}:inner: target: message k="v"
// and of the JSON format, one object per line whatever the message holds:
//   {"time":"2026-01-02T03:04:05.123456Z","level":"WARN","target":"target",
//    "message":"message","k":"v","a":"x","b":1,"spans":[{"name":"span","a":"x","b":1},
//    {"name":"inner"}]}
//
// Thread-safety: every function here may be called from any thread; lines are
// written whole and never interleave. Spans are per thread (a span entered on
// one thread is not seen by events of another).

#include <fmt/format.h>

#include <cstdio>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tesmo::log {

/// Ordered from the most to the least important; `Off` disables everything.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

/// Whether events of `level` are emitted: those up to the maximum level set
/// by install() or set_max_level(), none before. Events above it cost this
/// call, one relaxed atomic load, and nothing else.
bool enabled(Level level);

/// Maps the number of -v flags to the maximum level: 0 WARN, 1 INFO, 2 DEBUG, 3+ TRACE.
Level level_from_verbosity(unsigned verbosity);

/// A named value attached to an event or a span; `value` is already in its
/// debug form (see debug_str / debug_value).
struct Field {
  std::string name;
  std::string value;
};

/// Debug form of a text: double-quoted, with \" \\ \t \r \n \0 and \u{..}
/// escapes for control and other non-printable characters (text::debug_quoted).
std::string debug_str(std::string_view text);
/// Debug form of a number.
template <class T>
std::string debug_value(T number) {
  return fmt::format("{}", number);
}

/// How each event is written: a text line laid out as above, or one JSON
/// object on one line.
enum class Format { Text, Json };
/// Chooses the format of every later line; Text until it is called. Set
/// once, before anything is logged.
void set_format(Format format);
Format format();

/// Installs the sink with the given maximum level. Returns false if a sink
/// was already installed (the caller treats that as fatal).
bool install(Level max_level);

/// Replaces where lines go (for tests); `writer` receives each whole line
/// including its final line feed. Passing an empty function restores stdout.
/// The writer is called under the sink's lock, one line at a time, so it
/// needs no locking of its own and must not log.
void set_writer(std::function<void(std::string_view)> writer);

/// Sends lines to `stream` instead of standard output (for a command whose
/// standard output holds its results alone).
void set_stream(std::FILE* stream);

/// A status line kept at the bottom of a terminal on standard error, such as
/// the progress of a run. While one is shown, the sink erases it before every
/// line it writes and draws it again after, so that no line is ever broken by
/// it. All three take the sink's lock. `text` is drawn as it is: it must fit
/// on one line of the terminal and hold no line feed.
void show_status(std::string text);
/// Erases the status line and stops drawing it.
void clear_status();
/// Writes `text` to `stream` under the sink's lock, with the status line
/// erased before and drawn again after, as the sink does with log lines.
void write_text(std::FILE* stream, std::string_view text);

/// Sets the maximum level without installing (for tests).
void set_max_level(Level max_level);

/// Whether emitted lines carry the terminal styling escapes. They do unless
/// the environment variable NO_COLOR is set and not empty (read by install(),
/// or on the first event when nothing was installed).
bool styled();
/// Overrides styled(): the program decides from its options and from where
/// its lines go.
void set_styled(bool styled);
/// False when the environment variable NO_COLOR is set and not empty.
bool styling_from_environment();

/// Writes one event if `level` is enabled. Callers normally go through TESMO_LOG.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});
void emit(Level level, std::string_view target, std::string_view message,
          const std::vector<Field>& fields);

/// Formats one line exactly as the sink writes it (exposed for tests).
/// `styled` selects the terminal escapes.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        const std::vector<Field>& fields, bool styled);

/// Formats one line of the JSON format (exposed for tests): an object with
/// "time" (null when the clock cannot be read), "level" ("WARN"), "target",
/// "message", then every field of the event and, where the event has none of
/// that name, of its spans (the innermost first), and "spans", the spans
/// from the outermost, each an object of its "name" and fields. A field's
/// debug form is read back: a quoted text becomes that text, a number a
/// number. Fields named "log.*" and fields whose names are taken are left
/// out.
std::string format_json_line(Level level, std::string_view target, std::string_view message,
                             const std::vector<Field>& fields);

/// RAII guard: while alive, events on this thread carry the span's name and
/// fields. A span whose level is not enabled is inert (events inside it show
/// no span), as is the case for info spans at the default WARN level.
/// Must be destroyed on the thread that created it, in reverse order.
class Span {
 public:
  Span(Level level, std::string name, std::vector<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool active_ = false;
};

/// A name or any other text from outside (a path, a value of a file) as a
/// log line or message shows it: its control characters escaped, so that it
/// can neither drive the reader's terminal nor forge a line of its own. A
/// text without them is shown as it is.
std::string shown(std::string_view text);

/// A text from outside as a log record carries it: as shown() shows it in
/// the text format, and as it is in the JSON format, where JSON escapes it
/// (so that a reader of the records gets the name itself). For texts made
/// to be logged; a text that may also end in an error message takes shown().
std::string record_text(std::string_view text);

/// A text that this program composed itself, lines and all (a request
/// dump, a list of paths each given by record_text()): TESMO_LOG writes it as
/// it is.
struct Verbatim {
  std::string_view text;
};

namespace detail {

// The arguments of TESMO_LOG: texts as record_text() gives them, verbatim
// texts and everything else as they are.
template <class T>
decltype(auto) shown_argument(const T& value) {
  if constexpr (std::is_same_v<T, Verbatim>) {
    return value.text;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return record_text(std::string_view(value));
  } else {
    return (value);
  }
}

template <class... T>
std::string format_message(fmt::format_string<T...> format, T&&... args) {
  return fmt::vformat(fmt::string_view(format), fmt::make_format_args(shown_argument(args)...));
}

}  // namespace detail

}  // namespace tesmo::log

template <>
struct fmt::formatter<tesmo::log::Verbatim> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tesmo::log::Verbatim& v, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.text, ctx);
  }
};

/// TESMO_LOG(Level::Warn, "tesmo::drs::ingest", "found {} files", n)
/// Formats the message only when the level is enabled; every text argument
/// is given as log::record_text() gives it.
#define TESMO_LOG(level, target, ...)                                                 \
  do {                                                                                \
    if (::tesmo::log::enabled(level)) {                                               \
      ::tesmo::log::emit(level, target, ::tesmo::log::detail::format_message(__VA_ARGS__)); \
    }                                                                                 \
  } while (0)
