/*
 * Pins the exact text for a system error: the platform's description, then its number, whether
 * given as errno value, std::error_code or OsError.
 */
#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tesmo {
namespace {

TEST(OsError, DescriptionFollowedByNumber) {
  EXPECT_EQ(os_error_message(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_message(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
  EXPECT_EQ(OsError{ENOTDIR}.message(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace tesmo
