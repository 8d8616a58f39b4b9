#include "tesmo/record/state_record.h"

#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <new>
#include <utility>

namespace tesmo::record {

namespace {

// The first line of every record; a later layout of the file gets another.
constexpr std::string_view kMagic = "tesmo-ingest record 1";

// Paths and names are byte strings: every byte that would end a field or a
// line, and '%' itself, is written as %XX.
void escape_to(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
}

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

template <class T>
bool number(std::string_view& line, T& out) {
  const std::string_view word = field(line);
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
  return ec == std::errc() && end == word.data() + word.size() && !word.empty();
}

struct HashState {
  HashState() : state(XXH3_createState()) {
    if (state == nullptr) throw std::bad_alloc();
    XXH3_64bits_reset(state);
  }
  ~HashState() { XXH3_freeState(state); }
  HashState(const HashState&) = delete;
  HashState& operator=(const HashState&) = delete;
  void update(std::string_view text) { XXH3_64bits_update(state, text.data(), text.size()); }
  uint64_t digest() const { return XXH3_64bits_digest(state); }
  XXH3_state_t* state;
};

}  // namespace

tl::expected<StateRecord, std::string> parse_record(std::string_view all, bool header_only) {
  StateRecord record;
  // About one directory line and one subdirectory line per hundred bytes.
  if (!header_only) record.dirs.reserve(all.size() / 200);
  std::size_t number_of_line = 0;
  DirRecord* dir = nullptr;
  std::string text;
  auto fail = [&](std::string_view what) {
    return tl::unexpected(fmt::format("line {}: {}", number_of_line, what));
  };
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t line_end = all.find('\n', at);
    ++number_of_line;
    if (line_end == std::string_view::npos) return fail("the line is cut short");
    std::string_view line = all.substr(at, line_end - at);
    const std::size_t line_start = at;
    at = line_end + 1;
    const std::string_view whole = line;
    const std::string_view kind = field(line);
    if (number_of_line == 1) {
      if (whole != kMagic) return fail("not a record of this program");
    } else if (kind == "key" || kind == "dataset") {
      if (!unescape(line, kind == "key" ? record.key : record.dataset)) return fail("bad escape");
    } else if (kind == "started") {
      if (!number(line, record.started_ns)) return fail("bad time");
      if (header_only) return record;
    } else if (kind == "count") {
      CoreCounts counts;
      if (!number(line, counts.files) || !number(line, counts.latest)) return fail("bad count");
      if (!unescape(line, text)) return fail("bad escape");
      record.counts[text] = counts;
    } else if (kind == "dir") {
      DirRecord entry;
      int complete = 0;
      if (!number(line, complete) || !number(line, entry.stat.dev) ||
          !number(line, entry.stat.ino) || !number(line, entry.stat.mtime_ns) ||
          !number(line, entry.stat.ctime_ns) || !number(line, entry.files) ||
          !number(line, entry.docs)) {
        return fail("bad directory");
      }
      entry.complete = complete == 1;
      // An absolute path without a NUL, as the walk makes them.
      if (!unescape(line, text) || text.empty() || text.front() != '/' ||
          text.find('\0') != std::string::npos) {
        return fail("bad path");
      }
      auto [found, added] = record.dirs.try_emplace(text, std::move(entry));
      if (!added) return fail("a directory listed twice");
      dir = &found->second;
    } else if (kind == "sub") {
      if (dir == nullptr) return fail("a subdirectory outside a directory");
      // A name within its directory: the walk looks it up there.
      if (!unescape(line, text) || text.empty() || text == "." || text == ".." ||
          text.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return fail("bad name");
      }
      dir->subdirs.push_back(text);
    } else if (kind == "end") {
      // The checksum covers everything before this line, and this line is the last.
      uint64_t expected = 0;
      const std::string_view word = field(line);
      const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), expected, 16);
      if (ec != std::errc() || end != word.data() + word.size()) return fail("bad checksum");
      if (expected != XXH3_64bits(all.data(), line_start)) {
        return tl::unexpected(std::string("the checksum does not match its content"));
      }
      if (at != all.size()) return fail("text after the end");
      return record;
    } else {
      return fail("unknown line");
    }
  }
  return tl::unexpected(std::string("it ends before its last line"));
}

bool unchanged(const StateRecord& record, const DirRecord& recorded, const walk::DirStat& now) {
  if (!recorded.complete || !(recorded.stat == now)) return false;
  const int64_t latest = std::max(now.mtime_ns, now.ctime_ns);
  return latest < record.started_ns - kTimestampGranularityNs;
}

void format_record(const StateRecord& record, const std::function<void(std::string_view)>& sink) {
  // The checksum covers everything before the last line, hashed as it goes out.
  HashState hash;
  std::string out;
  auto line_done = [&] {
    out += '\n';
    if (out.size() < (1 << 16)) return;
    hash.update(out);
    sink(out);
    out.clear();
  };
  out += kMagic;
  line_done();
  out += "key ";
  escape_to(out, record.key);
  line_done();
  out += "dataset ";
  escape_to(out, record.dataset);
  line_done();
  out += fmt::format("started {}", record.started_ns);
  line_done();
  for (const auto& [prefix, counts] : record.counts) {
    out += fmt::format("count {} {} ", counts.files, counts.latest);
    escape_to(out, prefix);
    line_done();
  }
  // Sorted, so that a record is the same file whatever order the walk took.
  std::vector<const std::pair<const std::string, DirRecord>*> dirs;
  dirs.reserve(record.dirs.size());
  for (const auto& entry : record.dirs) dirs.push_back(&entry);
  std::sort(dirs.begin(), dirs.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : dirs) {
    const DirRecord& dir = entry->second;
    out += fmt::format("dir {} {} {} {} {} {} {} ", dir.complete ? 1 : 0, dir.stat.dev, dir.stat.ino,
                       dir.stat.mtime_ns, dir.stat.ctime_ns, dir.files, dir.docs);
    escape_to(out, entry->first);
    line_done();
    for (const std::string& name : dir.subdirs) {
      out += "sub ";
      escape_to(out, name);
      line_done();
    }
  }
  hash.update(out);
  out += fmt::format("end {:016x}\n", hash.digest());
  sink(out);
}

std::string record_file_name(std::string_view dataset, std::string_view site) {
  std::string name;
  for (const char c : dataset) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    name += plain ? c : '_';
    if (name.size() == 64) break;
  }
  if (!name.empty() && name.front() == '.') name.front() = '_';
  const std::string both = fmt::format("{}\n{}", dataset, site);
  const XXH128_hash_t digest = XXH3_128bits(both.data(), both.size());
  return fmt::format("{}.{:016x}{:016x}.record", name, digest.high64, digest.low64);
}

}  // namespace tesmo::record
