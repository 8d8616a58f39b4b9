/*
 * Turns the parts of a state record into lines of text and back. A record has a four-line header,
 * directory nodes, a trailer and an end line that gives the trailer's offset, so that it can be
 * found from the file's tail. Each append function has a parse function that expects the same
 * fields in the same order, so the two must change together. Names and other free text are
 * percent-escaped and come last on their line, which lets spaces separate fields and newlines
 * separate lines. The parsers report bad text as an error string rather than throwing.
 */
#include "tesmo/record/state_record.h"

#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace tesmo::record {

namespace {

// The first line of every record of this format, and of the one before.
constexpr std::string_view kMagic = "tesmo-ingest record 2";
constexpr std::string_view kEarlierMagic = "tesmo-ingest record 1";

void escape_to(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xc3 would be negative, pass the test below and index
    // kHex out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '%') {
      out += '%';
      // A space, 0x20, becomes "%20": the high half gives 2 and the low half 0.
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
}

// Clears `out` first, so `text` must not view it. On false, `out` holds what was decoded before
// the bad escape.
bool unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // from_chars may stop early: in "%2g" it reads 2 and ends at the g, so the end must be checked
    // as well.
    if (ec != std::errc() || end != text.data() + i + 3) return false;
    out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

// The next space-separated field of `line`, taken off its front.
std::string_view field(std::string_view& line) {
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return word;
}

// Takes the field off `line` even when it fails. The whole word must be a number that fits T:
// "12x", an overflow and an empty field are all refused.
template <class T>
bool number(std::string_view& line, T& out, int base = 10) {
  const std::string_view word = field(line);
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out, base);
  return ec == std::errc() && end == word.data() + word.size() && !word.empty();
}

// The line at `at` in `text` without its newline; nullopt when the text
// ends before the newline.
std::optional<std::string_view> line_at(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(at, end - at);
}

// A name within its directory: the walk looks it up there.
bool plain_name(std::string_view name) {
  // The set is given its length of 2, since a plain literal would end at the NUL and leave only
  // the slash.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// An absolute path without a NUL, as the walk makes them.
bool absolute_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

}  // namespace

bool unchanged(int64_t started_ns, const DirNode& recorded, const walk::DirStat& now) {
  if (recorded.kind != DirNode::Kind::Dir || !recorded.complete || !(recorded.stat == now)) return false;
  const int64_t latest = std::max(now.mtime_ns, now.ctime_ns);
  // The comparison is strict: with a start of 1000 and a granularity of 10, a time of 989 passes
  // and 990 does not. WalkTally::finish_frame marks nodes incomplete by the exact opposite test,
  // so keep the two in step.
  return latest < started_ns - kTimestampGranularityNs;
}

// Writes the current format whatever header.format says.
void append_header(std::string& out, const RecordHeader& header) {
  out += kMagic;
  out += "\nkey ";
  escape_to(out, header.key);
  out += "\ndataset ";
  escape_to(out, header.dataset);
  out += fmt::format("\nstarted {}\n", header.started_ns);
}

tl::expected<std::pair<RecordHeader, std::size_t>, std::string> parse_header(std::string_view text) {
  RecordHeader header;
  std::size_t at = 0;
  for (int number_of_line = 1; number_of_line <= 4; ++number_of_line) {
    const std::optional<std::string_view> whole = line_at(text, at);
    if (!whole) return tl::unexpected(fmt::format("line {}: the line is cut short", number_of_line));
    // The 1 is for the newline that line_at leaves off. After the fourth line `at` is the offset
    // of the first byte past the header, which the caller gets.
    at += whole->size() + 1;
    std::string_view line = *whole;
    auto fail = [&](std::string_view what) {
      return tl::unexpected(fmt::format("line {}: {}", number_of_line, what));
    };
    if (number_of_line == 1) {
      if (line == kEarlierMagic) {
        // An earlier record is not an error here: its other three lines are parsed alike, and the
        // caller can tell it by the format.
        header.format = 1;
      } else if (line != kMagic) {
        return fail("not a record of this program");
      }
      continue;
    }
    const std::string_view kind = field(line);
    if (number_of_line == 2 && kind == "key") {
      if (!unescape(line, header.key)) return fail("bad escape");
    } else if (number_of_line == 3 && kind == "dataset") {
      if (!unescape(line, header.dataset)) return fail("bad escape");
    } else if (number_of_line == 4 && kind == "started") {
      if (!number(line, header.started_ns) || !line.empty()) return fail("bad time");
    } else {
      // A known word on the wrong line ends here too, so the order of the lines is fixed.
      return fail("unknown line");
    }
  }
  return std::pair{std::move(header), at};
}

void append_node(std::string& out, const DirNode& node) {
  if (node.kind == DirNode::Kind::Dir) {
    out += fmt::format("dir {} {} {} {} {} {} {} {} {} ", node.span, node.complete ? 1 : 0, node.stat.dev,
                       node.stat.ino, node.stat.mtime_ns, node.stat.ctime_ns, node.files, node.docs,
                       node.subdirs.size());
  } else {
    out += fmt::format("above {} {} ", node.span, node.subdirs.size());
  }
  escape_to(out, node.name);
  out += '\n';
  for (std::size_t i = 0; i < node.subdirs.size(); ++i) {
    // WalkTally sets each back to the distance from this node's start to the subdirectory's node,
    // which comes earlier, or 0 for a name without one. If a child's 50-byte node starts at 100
    // and its parent's at 150, the back is 50, as is the parent's span. Being relative, both stay
    // right when a stretch is copied to another offset.
    out += fmt::format("sub {} ", node.backs[i]);
    escape_to(out, node.subdirs[i]);
    out += '\n';
  }
}

// Running out of text before the node ends is a result, CutShort with size 0, not an error, so a
// caller can tell it from bad text. `node` may then be partly filled. `top` asks for an absolute
// path as the name instead of a plain one.
tl::expected<std::pair<NodeParse, std::size_t>, std::string> parse_node(std::string_view text, bool top,
                                                                        DirNode& node) {
  constexpr auto cut_short = std::pair{NodeParse::CutShort, std::size_t{0}};
  std::optional<std::string_view> first = line_at(text, 0);
  if (!first) return cut_short;
  std::size_t at = first->size() + 1;
  std::string_view line = *first;
  const std::string_view kind = field(line);
  uint64_t count = 0;
  node = DirNode{};
  if (kind == "dir") {
    int complete = 0;
    if (!number(line, node.span) || !number(line, complete) || !number(line, node.stat.dev) ||
        !number(line, node.stat.ino) || !number(line, node.stat.mtime_ns) ||
        !number(line, node.stat.ctime_ns) || !number(line, node.files) || !number(line, node.docs) ||
        !number(line, count) || complete < 0 || complete > 1) {
      return tl::unexpected(std::string("bad directory"));
    }
    node.complete = complete == 1;
  } else if (kind == "above") {
    node.kind = DirNode::Kind::Above;
    node.complete = false;
    if (!number(line, node.span) || !number(line, count)) return tl::unexpected(std::string("bad directory"));
  } else {
    return tl::unexpected(std::string("not a directory"));
  }
  if (!unescape(line, node.name) || !(top ? absolute_path(node.name) : plain_name(node.name))) {
    return tl::unexpected(std::string("bad name"));
  }
  // Every line of a subdirectory takes at least eight bytes: no count can
  // make room for more than the file holds.
  if (count > text.size()) return tl::unexpected(std::string("bad directory"));
  node.subdirs.reserve(count);
  node.backs.reserve(count);
  std::string name;
  for (uint64_t i = 0; i < count; ++i) {
    const std::optional<std::string_view> sub = line_at(text, at);
    if (!sub) return cut_short;
    at += sub->size() + 1;
    line = *sub;
    uint64_t back = 0;
    if (field(line) != "sub" || !number(line, back)) return tl::unexpected(std::string("bad subdirectory"));
    if (!unescape(line, name) || !plain_name(name)) return tl::unexpected(std::string("bad name"));
    // The two vectors grow together: append_node reads backs[i] for every subdirs[i].
    node.subdirs.push_back(name);
    node.backs.push_back(back);
  }
  return std::pair{NodeParse::Whole, at};
}

void append_trailer(std::string& out, const RecordTrailer& trailer) {
  if (trailer.root) out += fmt::format("root {}\n", *trailer.root);
  for (const auto& [prefix, counts] : trailer.counts) {
    out += fmt::format("count {} {} ", counts.files, counts.latest);
    escape_to(out, prefix);
    out += '\n';
  }
}

tl::expected<RecordTrailer, std::string> parse_trailer(std::string_view text) {
  RecordTrailer trailer;
  std::string prefix;
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<std::string_view> whole = line_at(text, at);
    if (!whole) return tl::unexpected(std::string("the trailer is cut short"));
    // Taken before `at` moves on. A root line anywhere but first is refused as unknown.
    const bool first = at == 0;
    at += whole->size() + 1;
    std::string_view line = *whole;
    const std::string_view kind = field(line);
    if (kind == "root" && first) {
      uint64_t root = 0;
      if (!number(line, root) || !line.empty()) return tl::unexpected(std::string("bad root"));
      trailer.root = root;
    } else if (kind == "count") {
      CoreCounts counts;
      if (!number(line, counts.files) || !number(line, counts.latest) || !unescape(line, prefix) ||
          !absolute_path(prefix)) {
        return tl::unexpected(std::string("bad count"));
      }
      // try_emplace keeps the earlier entry and reports false, which is how a repeated directory
      // is caught.
      if (!trailer.counts.try_emplace(prefix, counts).second) {
        return tl::unexpected(std::string("a directory counted twice"));
      }
    } else {
      return tl::unexpected(std::string("unknown line in the trailer"));
    }
  }
  return trailer;
}

void append_end(std::string& out, uint64_t trailer_offset, uint64_t checksum) {
  // The checksum is padded to 16 digits, which parse_end counts on: 255 is written as
  // 00000000000000ff.
  out += fmt::format("end {} {:016x}\n", trailer_offset, checksum);
}

tl::expected<RecordEnd, std::string> parse_end(std::string_view tail) {
  if (tail.empty() || tail.back() != '\n') return tl::unexpected(std::string("it ends before its last line"));
  // The search starts before the final newline to find the one that precedes the last line. A
  // one-byte tail is caught first, as size - 2 would wrap. A tail holding the last line alone is
  // refused.
  const std::size_t start = tail.size() < 2 ? std::string_view::npos : tail.rfind('\n', tail.size() - 2);
  if (start == std::string_view::npos) return tl::unexpected(std::string("it ends before its last line"));
  // Drops the newlines on both sides: in a 25-byte tail with `start` at 1, the line begins at 2
  // and is 22 long.
  std::string_view line = tail.substr(start + 1, tail.size() - start - 2);
  RecordEnd end;
  // Measured before field() shortens the line, and counts its newline.
  end.size = line.size() + 1;
  if (field(line) != "end") return tl::unexpected(std::string("it ends before its last line"));
  // With the offset taken off, what is left must be as long as the padded checksum.
  if (!number(line, end.trailer_offset) || line.size() != 16 || !number(line, end.checksum, 16)) {
    return tl::unexpected(std::string("bad last line"));
  }
  return end;
}

std::string record_file_name(std::string_view dataset, std::string_view site) {
  std::string name;
  for (const char c : dataset) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    name += plain ? c : '_';
    // With the dot, 32 digits and ".record", the file name is at most 104 bytes.
    if (name.size() == 64) break;
  }
  // A leading dot would put the record among the hidden names that TemporaryNames::list collects.
  if (!name.empty() && name.front() == '.') name.front() = '_';
  // The digest keeps apart datasets whose readable part is the same, such as "a/b" and "a_b". The
  // newline keeps "ab" with "c" from hashing like "a" with "bc".
  const std::string both = fmt::format("{}\n{}", dataset, site);
  const XXH128_hash_t digest = XXH3_128bits(both.data(), both.size());
  return fmt::format("{}.{:016x}{:016x}.record", name, digest.high64, digest.low64);
}

}  // namespace tesmo::record
