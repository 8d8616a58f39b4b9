#pragma once
// A thin wrapper over the netCDF-C calls used to read global attributes.
//
// The netCDF-C library is not safe for concurrent use, so every call into it
// made here holds one process-wide lock (netcdf_mutex()).

#include <tl/expected.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tesmo::layout::netcdf {

/// Serialises all calls into the netCDF-C library in this process.
std::mutex& netcdf_mutex();

/// A netCDF-C status code other than success.
struct Error {
  int status = 0;
  /// The library's own description of the status.
  std::string message() const;
};

/// Type (an nc_type value) and number of elements of an attribute.
struct AttrInfo {
  int type = 0;
  size_t length = 0;
};

/// An open netCDF file (read-only). Owns the library's handle and closes it
/// on destruction; movable, not copyable.
class File {
 public:
  static tl::expected<File, Error> open(const std::string& path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  /// Type and length of a global attribute; nullopt when the file has no
  /// attribute of that name.
  tl::expected<std::optional<AttrInfo>, Error> global_attribute(const std::string& name) const;
  /// The raw bytes of a character attribute of `length` elements.
  tl::expected<std::string, Error> read_chars(const std::string& name, size_t length) const;
  /// The elements of a string attribute of `length` elements.
  tl::expected<std::vector<std::string>, Error> read_strings(const std::string& name,
                                                             size_t length) const;

 private:
  explicit File(int ncid) : ncid_(ncid) {}
  void close() noexcept;

  int ncid_ = -1;  // -1 once moved from or closed
};

}  // namespace tesmo::layout::netcdf
