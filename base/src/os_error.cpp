#include "base/os_error.h"

#include <cstring>

namespace tesmo {

std::string os_error_message(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not point into buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_message(const std::error_code& ec) { return os_error_message(ec.value()); }

}  // namespace tesmo
