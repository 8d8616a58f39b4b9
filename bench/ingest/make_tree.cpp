// Generates a synthetic CMIP6 tree of a given number of files below ROOT:
//   CMIP6/<activity>/<institute>/<model>/<experiment>/<member>/<table>/<variable>/gn/<version>/<file>
// Most files are empty. For every table, the files below the greatest
// activity, model, experiment and member (the part of the tree a descending
// walk meets first) hold the bytes of TEMPLATE_DIR/<table>.nc, so that the
// first file of each table whose attributes are read is a real netCDF file.
//
// usage: make_tree ROOT FILES TEMPLATE_DIR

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
constexpr int kVariables = 10;
// Leaf directories: activities x models x experiments x members x tables x variables.
constexpr long kLeaves = 2L * 5 * 4 * kMembers * 5 * kVariables;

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
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_tree ROOT FILES TEMPLATE_DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  const long files = std::atol(argv[2]);
  const std::string templates = argv[3];
  const long chunks = files / kLeaves;
  if (chunks < 1) {
    std::fprintf(stderr, "FILES must be at least %ld\n", kLeaves);
    return 2;
  }

  long written = 0;
  for (const std::string& activity : kActivities) {
    for (const std::string& model : kModels) {
      for (const std::string& experiment : kExperiments) {
        for (int m = 1; m <= kMembers; ++m) {
          const std::string member = "r" + std::to_string(m) + "i1p1f1";
          for (const std::string& table : kTables) {
            const bool first_met = activity == "ScenarioMIP" && model == "MODEL-E" &&
                                   experiment == "ssp585" && m == 9;  // "r9..." sorts last
            const std::string content = first_met ? read_file(templates + "/" + table + ".nc") : "";
            for (int v = 0; v < kVariables; ++v) {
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
