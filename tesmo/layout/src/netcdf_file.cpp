/*
 * Opens a netCDF file and reads its global attributes, handing back library statuses other than
 * success as an Error. global_attribute() comes first: its type tells a caller whether
 * read_chars() or read_strings() applies, and its length sizes their buffers.
 */
#include "netcdf_file.h"

#include <netcdf.h>

#include <utility>

namespace tesmo::layout::netcdf {

std::mutex& netcdf_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Takes the lock itself, and the mutex is not recursive: calling this while holding netcdf_mutex()
// would deadlock.
std::string Error::message() const {
  std::lock_guard<std::mutex> lock(netcdf_mutex());
  return nc_strerror(status);
}

tl::expected<File, Error> File::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(netcdf_mutex());
  int ncid = -1;
  const int status = nc_open(path.c_str(), NC_NOWRITE, &ncid);
  if (status != NC_NOERR) return tl::make_unexpected(Error{status});
  return File(ncid);
}

File::~File() { close(); }

File::File(File&& other) noexcept : ncid_(std::exchange(other.ncid_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Moving a file onto itself would otherwise close the handle it is meant to keep.
  if (this != &other) {
    close();
    ncid_ = std::exchange(other.ncid_, -1);
  }
  return *this;
}

void File::close() noexcept {
  if (ncid_ < 0) return;
  std::lock_guard<std::mutex> lock(netcdf_mutex());
  // A failing close of a read-only file loses nothing; there is no one to tell.
  nc_close(ncid_);
  ncid_ = -1;
}

tl::expected<std::optional<AttrInfo>, Error> File::global_attribute(const std::string& name) const {
  std::lock_guard<std::mutex> lock(netcdf_mutex());
  nc_type type = NC_NAT;
  size_t length = 0;
  const int status = nc_inq_att(ncid_, NC_GLOBAL, name.c_str(), &type, &length);
  // A missing attribute is an answer, not an error.
  if (status == NC_ENOTATT) return std::optional<AttrInfo>{};
  if (status != NC_NOERR) return tl::make_unexpected(Error{status});
  return std::optional<AttrInfo>{AttrInfo{type, length}};
}

// The length must be the attribute's own, since the library writes the whole attribute into the
// buffer whatever its size.
tl::expected<std::string, Error> File::read_chars(const std::string& name, size_t length) const {
  std::string text(length, '\0');
  if (length == 0) return text;
  std::lock_guard<std::mutex> lock(netcdf_mutex());
  const int status = nc_get_att_text(ncid_, NC_GLOBAL, name.c_str(), text.data());
  if (status != NC_NOERR) return tl::make_unexpected(Error{status});
  return text;
}

tl::expected<std::vector<std::string>, Error> File::read_strings(const std::string& name,
                                                                 size_t length) const {
  std::vector<char*> raw(length, nullptr);
  std::vector<std::string> out;
  if (length == 0) return out;
  std::lock_guard<std::mutex> lock(netcdf_mutex());
  const int status = nc_get_att_string(ncid_, NC_GLOBAL, name.c_str(), raw.data());
  if (status != NC_NOERR) return tl::make_unexpected(Error{status});
  out.reserve(length);
  for (char* s : raw) out.emplace_back(s != nullptr ? s : "");
  // The library allocated these strings, so they are freed through it, and only after the copies
  // above.
  nc_free_string(length, raw.data());
  return out;
}

}  // namespace tesmo::layout::netcdf
