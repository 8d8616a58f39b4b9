// Generates a synthetic CMIP6 tree of a given number of files below ROOT:
//   CMIP6/<activity>/<institute>/<model>/<experiment>/<member>/<table>/<variable>/gn/<version>/<file>
// Most files are empty. In each dataset root, the first file that a
// descending walk meets for every table and variable holds the bytes of
// TEMPLATE_DIR/<table>.nc, so that the file whose attributes are read for
// them is a real netCDF file.
//
// Shapes (leaf directories are enumerated activity, model, experiment,
// member, table, variable; ten variables per table until there are more
// leaves than that):
//   (default)       20,000 leaf directories of FILES / 20,000 files each, one
//                   per time range, all of one identifier
//   --unique-ids    every leaf holds one file and the number of variables per
//                   table grows instead (FILES / 2,000): every file is its own
//                   identifier
//   --leaves N      N leaf directories of FILES / N files each; --leaves 1 is
//                   one directory of FILES files (one per two years from 1850,
//                   or one per day when there are more than 4,000)
//   --datasets N    N dataset roots ROOT/d1 ... ROOT/dN, each holding one leaf
//                   directory (its own identifier) of FILES / N files
//
// usage: make_tree [--unique-ids | --leaves N | --datasets N] ROOT FILES TEMPLATE_DIR

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::vector<std::string> kActivities = {"CMIP", "ScenarioMIP"};
const std::vector<std::string> kModels = {"MODEL-A", "MODEL-B", "MODEL-C", "MODEL-D", "MODEL-E"};
const std::vector<std::string> kExperiments = {"historical", "piControl", "ssp126", "ssp585"};
const std::vector<std::string> kTables = {"3hr", "Amon", "Lmon", "Omon", "day"};
constexpr int kMembers = 10;
// Leaf directories per variable: activities x models x experiments x members x tables.
constexpr long kLeavesPerVariable = 2L * 5 * 4 * kMembers * 5;
constexpr long kVariables = 10;
// Leaves of up to this many files hold one file per two years from 1850;
// larger ones one per day.
constexpr long kTwoYearRanges = 4000;

struct Leaf {
  std::string root;  // the dataset root it lies in
  std::string activity, model, experiment, member, table, variable;
};

void make_dirs(const std::string& path) {
  for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      std::perror(prefix.c_str());
      std::exit(1);
    }
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void write_file(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  if (!content.empty() && ::write(fd, content.data(), content.size()) !=
                              static_cast<ssize_t>(content.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: make_tree [--unique-ids | --leaves N | --datasets N] ROOT FILES TEMPLATE_DIR\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  enum class Shape { Default, UniqueIds, Leaves, Datasets } shape = Shape::Default;
  long count = 0;  // the N of --leaves and --datasets
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--unique-ids") == 0) {
    shape = Shape::UniqueIds;
    first = 2;
  } else if (argc > 2 && (std::strcmp(argv[1], "--leaves") == 0 || std::strcmp(argv[1], "--datasets") == 0)) {
    shape = argv[1][2] == 'l' ? Shape::Leaves : Shape::Datasets;
    count = std::atol(argv[2]);
    first = 3;
    if (count < 1) usage();
  }
  if (argc != first + 3) usage();
  const std::string root = argv[first];
  const long files = std::atol(argv[first + 1]);
  const std::string templates = argv[first + 2];

  long leaves = 0;
  switch (shape) {
    case Shape::Default: leaves = kLeavesPerVariable * kVariables; break;
    case Shape::UniqueIds: leaves = files / kLeavesPerVariable * kLeavesPerVariable; break;
    case Shape::Leaves:
    case Shape::Datasets: leaves = count; break;
  }
  const long per_leaf = leaves < 1 ? 0 : files / leaves;
  if (leaves < 1 || per_leaf < 1) {
    std::fprintf(stderr, "FILES must be at least %ld\n",
                 shape == Shape::UniqueIds ? kLeavesPerVariable : (leaves < 1 ? 1 : leaves));
    return 2;
  }
  const long variables = (leaves + kLeavesPerVariable - 1) / kLeavesPerVariable;

  // Every leaf, in the order they are made (ascending at every level).
  std::vector<Leaf> all;
  all.reserve(static_cast<size_t>(leaves));
  for (const std::string& activity : kActivities) {
    for (const std::string& model : kModels) {
      for (const std::string& experiment : kExperiments) {
        for (int m = 1; m <= kMembers; ++m) {
          for (const std::string& table : kTables) {
            for (long v = 0; v < variables; ++v) {
              const std::string dataset_root =
                  shape == Shape::Datasets ? root + "/d" + std::to_string(all.size() + 1) : root;
              all.push_back({dataset_root, activity, model, experiment,
                             "r" + std::to_string(m) + "i1p1f1", table, "var" + std::to_string(v)});
            }
          }
        }
      }
    }
  }
  if (static_cast<long>(all.size()) > leaves) all.resize(static_cast<size_t>(leaves));

  // The walk visits names in descending natural order, and the names were
  // made ascending: in each dataset root, the last leaf made of a table and
  // variable is the first one met, and in it the last file made.
  std::map<std::pair<std::string, std::string>, size_t> first_met;  // (root, table/variable) -> leaf
  for (size_t i = 0; i < all.size(); ++i) first_met[{all[i].root, all[i].table + "/" + all[i].variable}] = i;
  std::vector<bool> holds_template(all.size(), false);
  for (const auto& [key, index] : first_met) holds_template[index] = true;

  std::map<std::string, std::string> template_of;
  long written = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const Leaf& leaf = all[i];
    const std::string dir = leaf.root + "/CMIP6/" + leaf.activity + "/INST/" + leaf.model + "/" +
                            leaf.experiment + "/" + leaf.member + "/" + leaf.table + "/" +
                            leaf.variable + "/gn/v20190101";
    make_dirs(dir);
    for (long c = 0; c < per_leaf; ++c) {
      std::ostringstream name;
      name << leaf.variable << '_' << leaf.table << '_' << leaf.model << '_' << leaf.experiment
           << '_' << leaf.member << "_gn_";
      if (per_leaf <= kTwoYearRanges) {
        const long start = 1850 + 2 * c;
        name << start << "01-" << start + 1 << "12.nc";
      } else {
        // Too many files for years of four digits: one day each, of
        // months of 28 days.
        char range[64];
        const long year = 1850 + c / (12 * 28);
        const long month = c / 28 % 12 + 1;
        const long day = c % 28 + 1;
        std::snprintf(range, sizeof range, "%04ld%02ld%02ld-%04ld%02ld%02ld.nc", year, month, day,
                      year, month, day);
        name << range;
      }
      std::string content;
      if (holds_template[i] && c == per_leaf - 1) {
        auto [at, added] = template_of.try_emplace(leaf.table);
        if (added) at->second = read_file(templates + "/" + leaf.table + ".nc");
        content = at->second;
      }
      write_file(dir + "/" + name.str(), content);
      ++written;
    }
  }
  std::printf("%ld files\n", written);
}
