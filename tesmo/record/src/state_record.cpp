#include "tesmo/record/state_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "base/os_error.h"
#include "base/path.h"
#include "base/pending_file.h"
#include "base/write_all.h"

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

// The whole file open as `fd`, or its first `limit` bytes.
tl::expected<std::string, std::string> slurp(const UniqueFd& fd, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return tl::unexpected(fmt::format("cannot read it: {}", os_error_message(errno)));
  }
  std::string content;
  content.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size) + 1));
  std::size_t have = 0;
  while (have < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(fmt::format("cannot read it: {}", os_error_message(errno)));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    // A file that grew while it was read is read to its end.
    if (have == content.size() && content.size() < limit) content.resize(std::min(limit, 2 * content.size()));
  }
  content.resize(have);
  return content;
}

// What makes an entry unfit to be a file of a record: anything but a
// regular file of the user running the program.
std::optional<std::string> unfit(const struct stat& st) {
  const char* kind = nullptr;
  if (S_ISLNK(st.st_mode)) kind = "a symbolic link";
  else if (S_ISDIR(st.st_mode)) kind = "a directory";
  else if (S_ISFIFO(st.st_mode)) kind = "a FIFO";
  else if (S_ISSOCK(st.st_mode)) kind = "a socket";
  else if (S_ISCHR(st.st_mode)) kind = "a character device";
  else if (S_ISBLK(st.st_mode)) kind = "a block device";
  else if (!S_ISREG(st.st_mode)) kind = "an entry of another kind";
  if (kind != nullptr) return fmt::format("it is {}, not a regular file", kind);
  if (st.st_uid != ::geteuid()) {
    return fmt::format("it is owned by user {}, not by the user running this program ({})", st.st_uid,
                       ::geteuid());
  }
  return std::nullopt;
}

// Why a file of a record could not be opened: refused as unfit (`why`
// says how), or the errno.
struct OpenFailure {
  std::optional<std::string> refused;
  int error = 0;
};

// Opens `name` in `dir` when it is a regular file of this user, never
// through a link and without waiting for the other end of a FIFO; with
// O_CREAT in `flags`, makes it (mode 0600) when it is missing. What stands
// there is looked at before it is opened, so that nothing but a regular
// file is opened at all, and the open file is looked at again, since the
// entry may have been replaced in between.
tl::expected<UniqueFd, OpenFailure> open_own(const StateDir& dir, const std::string& name, int flags) {
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto why = unfit(st)) return tl::unexpected(OpenFailure{std::move(why), 0});
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    return tl::unexpected(OpenFailure{std::nullopt, errno});
  }
  UniqueFd fd(::openat(dir.fd(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == ELOOP) return tl::unexpected(OpenFailure{"it is a symbolic link, not a regular file", 0});
    return tl::unexpected(OpenFailure{std::nullopt, errno});
  }
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(OpenFailure{std::nullopt, errno});
  if (auto why = unfit(st)) return tl::unexpected(OpenFailure{std::move(why), 0});
  return fd;
}

std::string refusal(const std::string& path, const std::string& why) {
  return fmt::format("refusing {}: {}", path, why);
}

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

namespace {

// Reads the record; with `header_only` only its first lines, up to the
// start time.
tl::expected<StateRecord, RecordError> read(const StateDir& dir, std::string_view name, bool header_only) {
  using Kind = RecordError::Kind;
  const std::string file(name);
  auto fd = open_own(dir, file, O_RDONLY);
  if (!fd) {
    const OpenFailure& failure = fd.error();
    if (failure.refused) {
      return tl::unexpected(RecordError{Kind::Refused, refusal(dir.path_of(name), *failure.refused)});
    }
    return tl::unexpected(RecordError{failure.error == ENOENT ? Kind::Missing : Kind::Unreadable,
                                      fmt::format("cannot open it: {}", os_error_message(failure.error))});
  }
  auto content = slurp(*fd, header_only ? std::size_t{1} << 16 : std::numeric_limits<std::size_t>::max());
  if (!content) return tl::unexpected(RecordError{Kind::Unreadable, std::move(content.error())});
  auto record = parse_record(*content, header_only);
  if (!record) return tl::unexpected(RecordError{Kind::Unreadable, std::move(record.error())});
  return std::move(*record);
}

}  // namespace

tl::expected<StateDir, std::string> StateDir::open(std::string path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return tl::unexpected(
        fmt::format("cannot open the state directory {}: {}", path, os_error_message(errno)));
  }
  return StateDir(std::move(path), std::move(fd));
}

std::string StateDir::path_of(std::string_view name) const { return path::join(path_, name); }

bool unchanged(const StateRecord& record, const DirRecord& recorded, const walk::DirStat& now) {
  if (!recorded.complete || !(recorded.stat == now)) return false;
  const int64_t latest = std::max(now.mtime_ns, now.ctime_ns);
  return latest < record.started_ns - kTimestampGranularityNs;
}

tl::expected<StateRecord, RecordError> read_record(const StateDir& dir, std::string_view name) {
  return read(dir, name, false);
}

tl::expected<StateRecord, RecordError> read_record_header(const StateDir& dir, std::string_view name) {
  return read(dir, name, true);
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

tl::expected<void, std::string> write_record(const StateDir& dir, std::string_view name,
                                             const StateRecord& record) {
  auto pending = PendingFile::create_at(dir.fd(), std::string(name), dir.path_of(name));
  if (!pending) return tl::unexpected(fmt::format("cannot create it: {}", os_error_message(pending.error())));
  int error = 0;
  format_record(record, [&](std::string_view chunk) {
    if (error == 0) error = write_all(pending->fd(), chunk);
  });
  if (error != 0) return tl::unexpected(fmt::format("cannot write it: {}", os_error_message(error)));
  if (auto published = pending->publish(); !published) {
    return tl::unexpected(fmt::format("cannot {} it: {}",
                                      published.error().stage == PendingFile::Failure::Stage::Write
                                          ? "write"
                                          : "replace",
                                      os_error_message(published.error().error)));
  }
  return {};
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

tl::expected<RecordLock, std::string> RecordLock::take(const StateDir& dir, std::string_view name) {
  const std::string lock_name = fmt::format("{}.lock", name);
  const std::string path = dir.path_of(lock_name);
  auto fd = open_own(dir, lock_name, O_RDWR | O_CREAT);
  if (!fd) {
    if (fd.error().refused) return tl::unexpected(refusal(path, *fd.error().refused));
    return tl::unexpected(
        fmt::format("cannot open the lock file {}: {}", path, os_error_message(fd.error().error)));
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd->get(), F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    if (error == EAGAIN || error == EACCES) {
      return tl::unexpected(fmt::format("another run is using the record {}", dir.path_of(name)));
    }
    return tl::unexpected(fmt::format("cannot lock {}: {}", path, os_error_message(error)));
  }
  return RecordLock(std::move(*fd), std::string(name));
}

StaleTemporaries RecordLock::remove_stale_temporaries(const StateDir& dir) const {
  StaleTemporaries found;
  // A descriptor of its own: a directory stream reads and moves the one it has.
  UniqueDir listing;
  if (UniqueFd fd(::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) {
    listing = UniqueDir(::fdopendir(fd.get()));
    if (listing) fd.release();
  }
  if (!listing) {
    found.kept.push_back({dir.path(), fmt::format("cannot list it: {}", os_error_message(errno))});
    return found;
  }
  for (const dirent* entry = ::readdir(listing.get()); entry != nullptr; entry = ::readdir(listing.get())) {
    const std::string_view entry_name = entry->d_name;
    if (!is_temporary_name(entry_name, name_)) continue;
    const std::string path = dir.path_of(entry_name);
    struct stat st {};
    if (::fstatat(dir.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) found.kept.push_back({path, os_error_message(errno)});
      continue;
    }
    if (auto why = unfit(st)) {
      found.kept.push_back({path, std::move(*why)});
    } else if (::unlinkat(dir.fd(), entry->d_name, 0) == 0) {
      found.removed.push_back(path);
    } else if (errno != ENOENT) {
      found.kept.push_back({path, os_error_message(errno)});
    }
  }
  return found;
}

}  // namespace tesmo::record
