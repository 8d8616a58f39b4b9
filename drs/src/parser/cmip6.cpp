/*
 * Parses CMIP6 and CMIP6Plus paths from left to right: cmip6_path_into runs the directory levels
 * and then the file name, and the two eras share it. The elements here advance the caller's text
 * only once they have matched in full, so a failed one leaves the position where it was. Names
 * such as activity_id are stored as views, so the path's characters must outlive the record.
 */
#include "parser/cmip6.h"

#include "parser/record.h"
#include "parser/try.h"
#include "base/text.h"

namespace drs::parser::cmip6 {
namespace {

/// "none" or "s" and exactly four numeric characters, followed by "-"; the
/// value excludes the "-". Nothing is consumed when it does not match.
std::optional<std::string_view> subexperiment(std::string_view& rest) {
  std::size_t len = 0;
  if (rest.size() >= 4 && head(rest, 4) == "none") {
    len = 4;
  } else if (!rest.empty() && rest[0] == 's') {
    len = 1;
    for (int i = 0; i < 4; ++i) {
      // The text may end inside the four characters, as in "s19", and there is then no byte to
      // read.
      if (len == rest.size()) return std::nullopt;
      if (is_ascii_digit(rest[len])) {
        ++len;
        continue;
      }
      std::size_t width = 0;
      const char32_t cp = text::decode_utf8(rest, len, width);
      if (cp < 0x80 || cp == text::kInvalidUtf8 || !is_numeric_code_point(cp)) return std::nullopt;
      // The loop counts characters but len counts bytes, so four three-byte characters give a len
      // of 13.
      len += width;
    }
  } else {
    return std::nullopt;
  }
  // A fifth digit fails here: in "s19801-" the byte after the first four is "1".
  if (len == rest.size() || rest[len] != '-') return std::nullopt;
  const std::string_view value = head(rest, len);
  rest.remove_prefix(len + 1);
  return value;
}

/// "r" number "i" number "p" number "f" number, inlined into the path
/// grammars so that the remaining text stays in registers.
DRS_HOT_INLINE Result<void> variant_label_into(std::string_view& rest, VariantLabel* label) {
  std::string_view at = rest;
  DRS_TRY(tag(at, 'r'));
  DRS_ASSIGN(const uint32_t realization, number(at));
  DRS_TRY(tag(at, 'i'));
  DRS_ASSIGN(const uint32_t initialization, number(at));
  DRS_TRY(tag(at, 'p'));
  DRS_ASSIGN(const uint32_t physics, number(at));
  DRS_TRY(tag(at, 'f'));
  DRS_ASSIGN(const uint32_t forcing, number(at));
  // Reached only when all four numbers were read, so a failed label writes nothing; "r1i2p3f4"
  // gives {1, 2, 3, 4}.
  if (label) *label = VariantLabel{realization, initialization, physics, forcing};
  rest = at;
  return {};
}

/// parse_member_into, inlined likewise.
DRS_HOT_INLINE Result<void> member_into(std::string_view& rest, MemberId* member) {
  std::string_view at = rest;
  const std::optional<std::string_view> subexperiment_id = subexperiment(at);
  DRS_TRY(variant_label_into(at, member ? &member->variant_label : nullptr));
  // Assigned even when absent, so a reused record does not keep the sub-experiment of an earlier
  // path.
  if (member) member->subexperiment_id = subexperiment_id;
  rest = at;
  return {};
}

template <class Element>
auto with_slashes(std::string_view& rest, Element element) -> decltype(element(rest)) {
  std::string_view at = rest;
  DRS_ASSIGN(auto value, element(at));
  // The element and its slashes succeed or fail together: "gn" without a slash consumes nothing.
  DRS_TRY(slashes(at));
  rest = at;
  return value;
}

}  // namespace

Result<VariantLabel> parse_variant_label(std::string_view& rest) {
  VariantLabel label;
  if (auto parsed = variant_label_into(rest, &label); !parsed) return tl::unexpected(parsed.error());
  return label;
}

Result<MemberId> parse_member(std::string_view& rest) {
  MemberId member;
  if (auto parsed = parse_member_into(rest, &member); !parsed)
    return tl::unexpected(parsed.error());
  return member;
}

Result<void> parse_member_into(std::string_view& rest, MemberId* member) {
  return member_into(rest, member);
}

Result<std::string_view> parse_grid_label(std::string_view& rest) {
  if (rest.empty() || rest[0] != 'g') return fail(rest, ErrorKind::Tag);
  const std::string_view after = tail(rest, 1);
  std::size_t len = 0;
  if (!after.empty() && after[0] == 'm') {
    // Nothing may follow "gm" as part of the label, so "gm1" leaves the "1" to the caller.
    len = 2;
  } else if (!after.empty() && after[0] == 'n') {
    len = 2 + letter_run(tail(after, 1));
  } else if (!after.empty() && after[0] == 'r') {
    // For "gr1z" the run after "gr" is 2, so len is 4; a bare "gr" has a run of 0 and is still a
    // label.
    len = 2 + alnum_run(tail(after, 1));
  } else {
    // The "g" did match, so the error is placed after it.
    return fail(after, ErrorKind::Tag);
  }
  const std::string_view value = head(rest, len);
  rest.remove_prefix(len);
  return value;
}

namespace {

/// The CMIP6 templates under the era directory `era`.
DRS_HOT_INLINE Result<void> cmip6_path_into(std::string_view& rest, Cmip6& record,
                                            std::string_view era) {
  std::string_view at = rest;
  record.path = rest;
  DRS_ASSIGN(record.mip_era, segment(at));
  // The whole segment is compared, so "CMIP6Plus" does not pass as "CMIP6" with text left over.
  // The error is placed at the start of the path, as `at` has already moved past the era.
  if (record.mip_era != era) return fail(rest, ErrorKind::Verify);
  DRS_TRY(slashes(at));
  DRS_ASSIGN(record.activity_id, path_segment(at));
  DRS_ASSIGN(record.institution_id, path_segment(at));
  DRS_ASSIGN(record.source_id, path_segment(at));
  DRS_ASSIGN(record.experiment_id, path_segment(at));
  DRS_TRY(member_into(at, &record.member_id));
  DRS_TRY(slashes(at));
  DRS_ASSIGN(record.table_id, path_segment(at));
  DRS_ASSIGN(record.variable_id, path_segment(at));
  DRS_ASSIGN(record.grid_label, with_slashes(at, parse_grid_label));
  DRS_ASSIGN(record.version, version_dir(at));
  // From here on the file name is checked for form only. The record keeps the values read from the
  // directories, hence the null member and the unused grid label below.
  for (int i = 0; i < 4; ++i) DRS_TRY(name_segment(at));
  DRS_TRY(member_into(at, nullptr));
  DRS_TRY(tag(at, '_'));
  DRS_TRY(parse_grid_label(at));
  // No result is checked here, so text left by a range that did not match has to be caught by
  // end_of_name.
  optional_time_range(at, record.time_range, true);
  DRS_TRY(end_of_name(at));
  rest = at;
  return {};
}

}  // namespace

Result<Cmip6> parse_cmip6(std::string_view& rest) {
  return parse_record<Cmip6, parse_cmip6_into>(rest);
}

Result<void> parse_cmip6_into(std::string_view& rest, Cmip6& record) {
  return cmip6_path_into(rest, record, "CMIP6");
}

Result<Cmip6> parse_cmip6plus(std::string_view& rest) {
  return parse_record<Cmip6, parse_cmip6plus_into>(rest);
}

Result<void> parse_cmip6plus_into(std::string_view& rest, Cmip6& record) {
  return cmip6_path_into(rest, record, "CMIP6Plus");
}

}  // namespace drs::parser::cmip6
