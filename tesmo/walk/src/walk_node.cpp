#include "walk_node.h"

#include <algorithm>
#include <utility>

#include "tesmo/layout/natural_order.h"

namespace tesmo::walk::detail {

DirStat dir_stat(const struct stat& st) {
  return DirStat{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                 st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                 st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

std::string_view name_of(const Child& child) {
  return std::string_view(child.path).substr(child.path.size() - child.name_size);
}

// Sorts `children` into the natural order of their names. Each name's
// natural-order key is made once and the keys are sorted as bytes: a
// listing of n entries costs n key encodings and n log n byte comparisons
// instead of n log n comparisons token by token. The entries are then
// moved into place along the cycles of the permutation.
void sort_by_name(std::vector<Child>& children) {
  const std::size_t n = children.size();
  if (n < 2) return;
  struct Entry {
    std::size_t offset;  // of the key in `keys`
    std::size_t size;
    std::size_t index;   // of the entry in `children`
  };
  // The bytes that every name starts with, up to the last one that is not
  // a digit, are whole tokens equal in all names: they decide nothing, and
  // the keys are made of what follows them.
  const std::string_view first = name_of(children[0]);
  std::size_t shared = first.size();
  for (std::size_t i = 1; i < n && shared != 0; ++i) {
    const std::string_view name = name_of(children[i]);
    const std::size_t limit = std::min(shared, name.size());
    std::size_t same = 0;
    while (same < limit && name[same] == first[same]) ++same;
    shared = same;
  }
  while (shared != 0 && first[shared - 1] >= '0' && first[shared - 1] <= '9') --shared;
  std::string keys;
  std::vector<Entry> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t offset = keys.size();
    layout::append_natural_key(keys, name_of(children[i]).substr(shared));
    order.push_back({offset, keys.size() - offset, i});
  }
  const char* const base = keys.data();
  std::sort(order.begin(), order.end(), [base](const Entry& a, const Entry& b) {
    return std::string_view(base + a.offset, a.size) < std::string_view(base + b.offset, b.size);
  });
  // children[i] becomes the entry order[i].index was; a placed slot's index
  // is set to its own position.
  for (std::size_t i = 0; i < n; ++i) {
    if (order[i].index == i) continue;
    Child held = std::move(children[i]);
    std::size_t at = i;
    for (;;) {
      const std::size_t from = order[at].index;
      order[at].index = at;
      if (from == i) {
        children[at] = std::move(held);
        break;
      }
      children[at] = std::move(children[from]);
      at = from;
    }
  }
}

}  // namespace tesmo::walk::detail
