#pragma once
// Error propagation for the hand-written grammars.

#include <tl/expected.hpp>

#define DRS_CONCAT_INNER(a, b) a##b
#define DRS_CONCAT(a, b) DRS_CONCAT_INNER(a, b)

/// Evaluates `expr` (a parser::Result) and returns its error from the
/// enclosing function if it failed.
#define DRS_TRY(expr)                              \
  do {                                             \
    if (auto drs_result_ = (expr); !drs_result_) { \
      return tl::unexpected(drs_result_.error());  \
    }                                              \
  } while (false)

/// Like DRS_TRY, and on success assigns the value to `lhs`.
#define DRS_ASSIGN(lhs, expr) DRS_ASSIGN_IMPL(DRS_CONCAT(drs_value_, __LINE__), lhs, expr)
#define DRS_ASSIGN_IMPL(tmp, lhs, expr)         \
  auto tmp = (expr);                            \
  if (!tmp) return tl::unexpected(tmp.error()); \
  lhs = *std::move(tmp)
