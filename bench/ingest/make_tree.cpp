// Generates a synthetic CMIP6 tree of a given number of files below ROOT:
//   CMIP6/<activity>/<institute>/<model>/<experiment>/<member>/<table>/<variable>/gn/<version>/<file>
// Most files are empty. For every table, the files below the greatest
// activity, model, experiment and member (the part of the tree a descending
// walk meets first) hold the bytes of TEMPLATE_DIR/<table>.nc, so that the
// first file of each table and variable whose attributes are read is a real
// netCDF file.
//
// By default every leaf directory holds FILES / 20,000 files, one per time
// range, all of one identifier (ten variables per table). With --unique-ids
// every leaf holds one file and the number of variables per table grows
// instead (FILES / 2,000), so that every file is its own identifier.
//
// usage: make_tree [--unique-ids] ROOT FILES TEMPLATE_DIR

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  const bool unique_ids = argc > 1 && std::string(argv[1]) == "--unique-ids";
  if (argc != 4 + (unique_ids ? 1 : 0)) {
    std::fprintf(stderr, "usage: make_tree [--unique-ids] ROOT FILES TEMPLATE_DIR\n");
    return 2;
  }
  const std::string root = argv[argc - 3];
  const long files = std::atol(argv[argc - 2]);
  const std::string templates = argv[argc - 1];
  const long variables = unique_ids ? files / kLeavesPerVariable : kVariables;
  const long chunks = unique_ids ? 1 : files / (kLeavesPerVariable * kVariables);
  if (variables < 1 || chunks < 1) {
    std::fprintf(stderr, "FILES must be at least %ld\n",
                 kLeavesPerVariable * (unique_ids ? 1 : kVariables));
    return 2;
  }

  long written = 0;
  for (const std::string& activity : kActivities) {
    for (const std::string& model : kModels) {
      for (const std::string& experiment : kExperiments) {
        for (int m = 1; m <= kMembers; ++m) {
          const std::string member = "r" + std::to_string(m) + "i1p1f1";
          for (const std::string& table : kTables) {
            // The walk visits names in descending natural order: "r10..." first.
            const bool first_met = activity == "ScenarioMIP" && model == "MODEL-E" &&
                                   experiment == "ssp585" && m == kMembers;
            const std::string content = first_met ? read_file(templates + "/" + table + ".nc") : "";
            for (long v = 0; v < variables; ++v) {
              const std::string variable = "var" + std::to_string(v);
              const std::string dir = root + "/CMIP6/" + activity + "/INST/" + model + "/" +
                                      experiment + "/" + member + "/" + table + "/" + variable +
                                      "/gn/v20190101";
              make_dirs(dir);
              for (long c = 0; c < chunks; ++c) {
                const long start = 1850 + 2 * c;
                std::ostringstream name;
                name << variable << '_' << table << '_' << model << '_' << experiment << '_'
                     << member << "_gn_" << start << "01-" << start + 1 << "12.nc";
                write_file(dir + "/" + name.str(), content);
                ++written;
              }
            }
          }
        }
      }
    }
  }
  std::printf("%ld files\n", written);
}
