#include "tesmo/walk/parallel_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/path.h"
#include "enclosing_dirs.h"
#include "walk_node.h"
#include "base/unique_fd.h"

namespace tesmo::walk {

namespace {

using detail::Child;
using detail::Node;
using detail::dir_stat;
using detail::name_of;
using detail::sort_by_name;

struct KeyLess {
  bool operator()(const Node* a, const Node* b) const { return a->key < b->key; }
};

enum class ReadOutcome { Listed, Failed, GaveUp };

constexpr std::size_t kCountStep = 64;

// Takes `lock`'s mutex, trying for a moment before sleeping on it: the
// pool's critical sections are a few hundred instructions, and a reader
// that slept on the mutex for every directory would cost the machine two
// context switches for what a short wait settles.
void lock_briefly_spinning(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < 200; ++i) {
    if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
}

}  // namespace

struct WalkPool::Shared {
  std::mutex walks_mu;
  std::condition_variable work;  // a walk may have work to admit, or the pool stops
  std::vector<ParallelWalker::State*> walks;  // guarded by walks_mu
  std::size_t turn = 0;                       // guarded by walks_mu: where the next search for work starts
  bool stopping = false;                      // guarded by walks_mu
  unsigned idle = 0;                          // guarded by walks_mu: threads waiting for work
  unsigned thread_count = 0;
  std::vector<std::thread> threads;

  void run();
  // Wakes up to `n` idle threads. Caller holds walks_mu.
  void wake(std::size_t n) {
    for (std::size_t i = 0; i < n && i < idle; ++i) work.notify_one();
  }
  // The earliest unlisted directory of the next walk that has room in its
  // window, taking walks in turn; null when there is none.
  Node* pick(ParallelWalker::State*& walk);
};

struct ParallelWalker::State {
  State(std::shared_ptr<WalkPool::Shared> pool_, std::string start_, ParallelWalkLimits limits_,
        const KnownDirs* known_, bool read_ahead_)
      : pool(std::move(pool_)),
        start(std::move(start_)),
        limits(limits_),
        known(known_),
        reading_ahead(read_ahead_) {}

  const std::shared_ptr<WalkPool::Shared> pool;
  const std::string start;
  const ParallelWalkLimits limits;
  const KnownDirs* const known;
  // The directories above the start. Written by the consumer before the
  // start directory is published to the pool, read-only after.
  std::vector<EnclosingDir> above;

  // Used by the consumer only.
  bool started = false;
  // The pool reads ahead for the walk, which is among its walks. Until then
  // no other thread sees any of its nodes.
  bool reading_ahead;
  // Until then: the directories met whose listings have not been read.
  std::size_t unread = 0;
  std::unique_ptr<Node> pending;            // a directory just yielded; its contents come next
  std::optional<WalkError> pending_error;   // a loop found for the directory just yielded
  std::vector<std::unique_ptr<Node>> stack; // the directories being visited, start first

  // Guarded by pool->walks_mu.
  std::set<Node*, KeyLess> frontier;  // directories waiting to be read, in visit order
  std::size_t reading = 0;            // reads in progress on pool threads
  std::condition_variable changed;    // a read ended

  // Entries of listings read (or being read) ahead and not yet reached by the
  // consumer. Changed under pool->walks_mu or by a reader of this walk; read freely.
  std::atomic<std::size_t> held{0};

  // Reads the listing of `node` and resolves its entries. A speculative read
  // counts what it holds in `held` and gives up when the window is full,
  // unless the consumer has come to need the node meanwhile.
  ReadOutcome read(Node& node, bool speculative);
  // read() without its guard against exceptions; `added` is what it has
  // added to `held` so far.
  ReadOutcome read_listing(Node& node, bool speculative, std::size_t& added);
  // Makes the outcome of a read visible. Caller holds pool->walks_mu; `by_pool`
  // when the caller is a pool thread, which goes on to pick work itself.
  void publish(Node& node, ReadOutcome outcome, bool by_pool);
  // Waits for, or reads, the listing of `node`; an error when it fails.
  std::optional<WalkError> take_listing(Node& node);
  // Removes the walk from the pool and waits for its reads in progress.
  void withdraw();
  // Joins the pool's walks with every directory met and not read yet.
  void join_pool();
};

ReadOutcome ParallelWalker::State::read(Node& node, bool speculative) {
  std::size_t added = 0;
  try {
    return read_listing(node, speculative, added);
  } catch (const std::exception& e) {
    node.failure = e.what();
  } catch (...) {
    node.failure = "unknown exception";
  }
  if (added != 0) held.fetch_sub(added);
  node.children.clear();
  node.error = 0;
  return ReadOutcome::Failed;
}

ReadOutcome ParallelWalker::State::read_listing(Node& node, bool speculative, std::size_t& added) {
  auto give_back = [&] {
    if (added != 0) held.fetch_sub(added);
    added = 0;
    node.children.clear();
  };

  // An unchanged directory is not opened: its listing is the names of its
  // subdirectories that the earlier walk kept, each looked up by its path.
  UniqueFd fd;
  if (node.recorded != nullptr) {
    for (const std::string& name : *node.recorded) {
      Child& child = node.children.emplace_back();
      child.path = path::join(node.path, name);
      child.name_size = name.size();
      child.error = DT_UNKNOWN;
    }
  } else {
    // The listing is read with getdents64 on the descriptor itself: a
    // directory stream would allocate its own buffer and set FD_CLOEXEC with
    // one more system call, which takes the process's descriptor table lock
    // that every reader's open and close contend for already.
    fd = UniqueFd(::open(node.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
      node.error = errno;
      return ReadOutcome::Failed;
    }
  }
  thread_local std::vector<char> buffer(32 * 1024);
  while (fd) {
    const ssize_t n = ::getdents64(fd.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      node.error = errno;
      give_back();
      return ReadOutcome::Failed;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      Child& child = node.children.emplace_back();
      child.path = path::join(node.path, name);
      child.name_size = name.size();
      child.error = entry->d_type;
      if (speculative && node.children.size() % kCountStep == 0) {
        added += kCountStep;
        if (held.fetch_add(kCountStep) + kCountStep > limits.window_entries &&
            !node.needed.load()) {
          give_back();
          return ReadOutcome::GaveUp;
        }
      }
    }
  }

  // Natural order, consumed from the back: the visit is descending.
  sort_by_name(node.children);

  const std::size_t n = node.children.size();
  for (std::size_t i = 0; i < n; ++i) {
    Child& child = node.children[i];
    const int type = child.error;
    child.error = 0;
    // A path the system cannot take (PATH_MAX counts the final NUL) could
    // be neither opened nor named to anyone: the entry is an error, and
    // nothing below it is read.
    if (child.path.size() >= PATH_MAX) {
      child.kind = Child::Kind::StatError;
      child.error = ENAMETOOLONG;
      continue;
    }
    if (type == DT_REG) {
      child.kind = Child::Kind::File;
      continue;
    }
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) {
      child.kind = Child::Kind::Other;  // fifo, socket, device
      continue;
    }
    // Symbolic links are followed; directories need their identity for the
    // loop check. The name is looked up in the open directory, not along
    // the whole path again.
    struct stat st {};
    const char* name = fd ? child.path.c_str() + child.path.size() - child.name_size : child.path.c_str();
    if (::fstatat(fd ? fd.get() : AT_FDCWD, name, &st, 0) != 0) {
      child.kind = Child::Kind::StatError;
      child.error = errno;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      child.kind = S_ISREG(st.st_mode) ? Child::Kind::File : Child::Kind::Other;
      continue;
    }
    // A directory that encloses this one makes it a loop: one of those being
    // visited when the consumer reaches it (exactly `node` and its
    // ancestors), or one above the start, from which the start and whatever
    // lies beside it would be walked again.
    const DirStat now = dir_stat(st);
    const Node* ancestor = &node;
    while (ancestor != nullptr && (ancestor->stat.dev != now.dev || ancestor->stat.ino != now.ino)) {
      ancestor = ancestor->parent;
    }
    if (ancestor != nullptr) {
      child.kind = Child::Kind::Loop;
      child.ancestor = &ancestor->path;
      continue;
    }
    if (const EnclosingDir* enclosing = find_enclosing(above, now.dev, now.ino)) {
      child.kind = Child::Kind::Loop;
      child.ancestor = &enclosing->path;
      continue;
    }
    std::vector<uint32_t> key;
    key.reserve(node.key.size() + 1);
    key = node.key;
    key.push_back(static_cast<uint32_t>(n - 1 - i));
    child.kind = Child::Kind::Dir;
    child.dir = std::make_unique<Node>(child.path, now, &node, std::move(key),
                                       known != nullptr ? known->unchanged_subdirs(child.path, now)
                                                        : nullptr);
  }
  fd.reset();  // the handle is closed before the entries are used
  if (speculative) {
    held.fetch_add(n - added);
    node.counted = n;
  }
  return ReadOutcome::Listed;
}

void ParallelWalker::State::publish(Node& node, ReadOutcome outcome, bool by_pool) {
  switch (outcome) {
    case ReadOutcome::GaveUp:
      node.state = Node::State::Unlisted;
      return;
    case ReadOutcome::Failed:
      node.state = Node::State::Failed;
      return;
    case ReadOutcome::Listed:
      break;
  }
  node.state = Node::State::Listed;
  std::size_t added = 0;
  for (Child& child : node.children) {
    if (child.kind != Child::Kind::Dir) continue;
    frontier.insert(child.dir.get());
    ++added;
  }
  // Idle threads are woken for the new directories, and only when the walk
  // has room for them; a pool thread that published takes one itself.
  if (by_pool && added != 0) --added;
  if (held.load() < limits.window_entries) pool->wake(added);
}

std::optional<WalkError> ParallelWalker::State::take_listing(Node& node) {
  if (!reading_ahead) {
    // The walk's nodes are its consumer's alone: read here, without the
    // pool's mutex.
    const ReadOutcome outcome = read(node, false);
    --unread;
    if (outcome == ReadOutcome::Listed) {
      node.state = Node::State::Listed;
      for (const Child& child : node.children) unread += child.kind == Child::Kind::Dir ? 1 : 0;
      return std::nullopt;
    }
    node.state = Node::State::Failed;
    if (node.error == 0) return WalkError::other(node.failure);
    return WalkError::listing(node.path, node.error);
  }
  std::unique_lock<std::mutex> lock(pool->walks_mu, std::defer_lock);
  lock_briefly_spinning(lock);
  for (;;) {
    switch (node.state) {
      case Node::State::Unlisted: {
        // Not started by the pool (or given up as too large): read it here.
        frontier.erase(&node);
        node.state = Node::State::Reading;
        lock.unlock();
        const ReadOutcome outcome = read(node, false);
        lock.lock();
        publish(node, outcome, false);
        continue;
      }
      case Node::State::Reading:
        node.needed.store(true);
        changed.wait(lock, [&] { return node.state != Node::State::Reading; });
        continue;
      case Node::State::Listed: {
        const std::size_t before = held.fetch_sub(node.counted);
        const std::size_t after = before - node.counted;
        // The readers that stopped at a full window are woken once it has
        // drained to half, all at once: woken for every listing the
        // consumer takes, a reader would sleep again after one directory,
        // two context switches per directory.
        const std::size_t low = limits.window_entries / 2;
        if (after < low && before >= low && !frontier.empty()) pool->wake(pool->thread_count);
        node.counted = 0;
        return std::nullopt;
      }
      case Node::State::Failed:
        if (node.error == 0) {
          return WalkError::other(node.failure);
        }
        return WalkError::listing(node.path, node.error);
    }
  }
}

void ParallelWalker::State::withdraw() {
  if (!reading_ahead) return;  // never among the pool's walks
  std::unique_lock<std::mutex> lock(pool->walks_mu);
  auto& walks = pool->walks;
  walks.erase(std::remove(walks.begin(), walks.end(), this), walks.end());
  changed.wait(lock, [&] { return reading == 0; });
  frontier.clear();
}

void ParallelWalker::State::join_pool() {
  std::lock_guard<std::mutex> lock(pool->walks_mu);
  reading_ahead = true;
  pool->walks.push_back(this);
  // Unread are the directory just yielded and the subdirectories not yet
  // reached of those being visited.
  if (pending && pending->state == Node::State::Unlisted) frontier.insert(pending.get());
  for (const std::unique_ptr<Node>& dir : stack) {
    for (Child& child : dir->children) {
      if (child.kind == Child::Kind::Dir) frontier.insert(child.dir.get());
    }
  }
  pool->wake(frontier.size());
}

Node* WalkPool::Shared::pick(ParallelWalker::State*& walk) {
  const std::size_t n = walks.size();
  for (std::size_t i = 0; i < n; ++i) {
    ParallelWalker::State* candidate = walks[(turn + i) % n];
    if (candidate->frontier.empty()) continue;
    if (candidate->held.load() >= candidate->limits.window_entries) continue;
    turn = (turn + i + 1) % n;
    walk = candidate;
    return *candidate->frontier.begin();
  }
  return nullptr;
}

void WalkPool::Shared::run() {
  // A reader takes up to this many of a walk's earliest directories at a
  // time and publishes their listings together, so that the pool's mutex is
  // taken once for several directories (most directories of an archive are
  // small, and reading one takes a few microseconds).
  constexpr std::size_t kTake = 4;
  struct Taken {
    Node* node;
    ReadOutcome outcome;
  };
  std::vector<Taken> taken;
  taken.reserve(kTake);
  std::unique_lock<std::mutex> lock(walks_mu, std::defer_lock);
  lock_briefly_spinning(lock);
  for (;;) {
    ParallelWalker::State* walk = nullptr;
    Node* node = nullptr;
    ++idle;
    work.wait(lock, [&] { return stopping || (node = pick(walk)) != nullptr; });
    --idle;
    if (stopping) return;
    taken.clear();
    for (;;) {
      walk->frontier.erase(node);
      node->state = Node::State::Reading;
      ++walk->reading;
      taken.push_back({node, ReadOutcome::Failed});
      if (taken.size() == kTake || walk->frontier.empty() ||
          walk->held.load() >= walk->limits.window_entries) {
        break;
      }
      node = *walk->frontier.begin();
    }
    lock.unlock();
    std::size_t published = 0;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      taken[i].outcome = walk->read(*taken[i].node, true);
      // A listing the consumer waits for is published at once, with those
      // read before it.
      const bool last = i + 1 == taken.size();
      if (!last && !taken[i].node->needed.load()) continue;
      lock_briefly_spinning(lock);
      bool needed = false;
      for (; published <= i; ++published) {
        walk->publish(*taken[published].node, taken[published].outcome, true);
        --walk->reading;
        needed = needed || taken[published].node->needed.load();
      }
      // Waiting are only a consumer that needs one of these directories,
      // and a walker being destroyed that waits for its last read.
      if (needed || walk->reading == 0) walk->changed.notify_all();
      if (!last) lock.unlock();
    }
  }
}

WalkPool::WalkPool(unsigned threads) : shared_(std::make_shared<Shared>()) {
  shared_->thread_count = threads;
  try {
    for (unsigned i = 0; i < shared_->thread_count; ++i) {
      shared_->threads.emplace_back([shared = shared_.get()] { shared->run(); });
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(shared_->walks_mu);
      shared_->stopping = true;
    }
    shared_->work.notify_all();
    for (std::thread& thread : shared_->threads) thread.join();
    throw;
  }
}

WalkPool::~WalkPool() {
  {
    std::lock_guard<std::mutex> lock(shared_->walks_mu);
    shared_->stopping = true;
  }
  shared_->work.notify_all();
  for (std::thread& thread : shared_->threads) thread.join();
}

unsigned WalkPool::threads() const { return shared_->thread_count; }

ParallelWalker::ParallelWalker(WalkPool& pool, std::string start, ParallelWalkLimits limits,
                               const KnownDirs* known, bool read_ahead)
    : state_(std::make_unique<State>(pool.shared_, std::move(start), limits, known, read_ahead)) {
  if (!read_ahead) return;
  std::lock_guard<std::mutex> lock(state_->pool->walks_mu);
  state_->pool->walks.push_back(state_.get());
}

ParallelWalker::~ParallelWalker() {
  if (state_) state_->withdraw();
}

ParallelWalker::ParallelWalker(ParallelWalker&&) noexcept = default;

ParallelWalker& ParallelWalker::operator=(ParallelWalker&& other) noexcept {
  if (this != &other) {
    if (state_) state_->withdraw();
    state_ = std::move(other.state_);
  }
  return *this;
}

void ParallelWalker::read_ahead() {
  if (!state_->reading_ahead) state_->join_pool();
}

std::size_t ParallelWalker::unread_dirs() const { return state_->unread; }

std::optional<WalkResult> ParallelWalker::next() {
  State& s = *state_;
  if (!s.started) {
    s.started = true;
    struct stat st {};
    if (::stat(s.start.c_str(), &st) != 0) return WalkError::io(s.start, errno);
    if (!S_ISDIR(st.st_mode)) return WalkEntry{s.start, S_ISREG(st.st_mode)};
    const DirStat now = dir_stat(st);
    s.above = enclosing_dirs(s.start);
    s.pending = std::make_unique<Node>(s.start, now, nullptr, std::vector<uint32_t>{},
                                       s.known != nullptr ? s.known->unchanged_subdirs(s.start, now)
                                                          : nullptr);
    s.unread = 1;
    if (s.reading_ahead) {
      std::lock_guard<std::mutex> lock(s.pool->walks_mu);
      s.frontier.insert(s.pending.get());
      s.pool->wake(1);
    }
    return WalkEntry{s.start, false, now, s.pending->recorded != nullptr};
  }

  if (s.pending_error) {
    WalkError error = std::move(*s.pending_error);
    s.pending_error.reset();
    return error;
  }
  if (s.pending) {
    std::unique_ptr<Node> dir = std::move(s.pending);
    if (auto error = s.take_listing(*dir)) return std::move(*error);
    s.stack.push_back(std::move(dir));
  }

  while (!s.stack.empty()) {
    Node& top = *s.stack.back();
    if (top.children.empty()) {
      s.stack.pop_back();
      continue;
    }
    Child child = std::move(top.children.back());
    top.children.pop_back();
    switch (child.kind) {
      case Child::Kind::File:
        return WalkEntry{std::move(child.path), true};
      case Child::Kind::Unresolved:
      case Child::Kind::Other:
        return WalkEntry{std::move(child.path), false};
      case Child::Kind::StatError:
        return WalkError::io(std::move(child.path), child.error);
      case Child::Kind::Dir: {
        WalkEntry entry{std::move(child.path), false, child.dir->stat,
                        child.dir->recorded != nullptr};
        s.pending = std::move(child.dir);
        return entry;
      }
      case Child::Kind::Loop: {
        s.pending_error = WalkError::loop(child.path, *child.ancestor);
        return WalkEntry{std::move(child.path), false};
      }
    }
  }
  return std::nullopt;
}

}  // namespace tesmo::walk
