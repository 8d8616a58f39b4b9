#pragma once
// Operating-system errors as this program shows them: the system's
// description followed by the number, "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace tesmo {

/// Text of an errno value in the form "Description (os error N)".
std::string os_error_message(int errnum);
/// Same for an error_code of the system category.
std::string os_error_message(const std::error_code& ec);

/// An operating-system error kept as a value.
struct OsError {
  int code = 0;
  std::string message() const { return os_error_message(code); }
};

}  // namespace tesmo
