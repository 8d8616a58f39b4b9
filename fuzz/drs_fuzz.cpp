// Feeds arbitrary text to every path grammar and to the partial date-time
// parser. Checks that every view in a parsed record lies inside the input,
// that a grammar consumes the whole input on success and reports a suffix of
// it on failure, and that quoting never fails, even on invalid UTF-8.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <variant>

#include "drs/cmip5.h"
#include "drs/cmip6.h"
#include "drs/cmip7.h"
#include "drs/cordex.h"
#include "drs/cordex_cmip6.h"
#include "parser/cmip5.h"
#include "parser/cmip6.h"
#include "parser/cmip7.h"
#include "parser/cordex.h"
#include "parser/cordex_cmip6.h"
#include "base/text.h"

namespace {

// Runs one fuzz input through two kinds of check and aborts at the first broken rule. The entry
// point stores the input in g_input, builds records with the from_ functions and hands their
// fields to the view and time checks, which compare addresses against g_input. It then calls the
// grammars directly, where the unread rest and the error position can be checked too. g_input must
// therefore be set before these checks run.
std::string_view g_input;

// Aborts instead of returning a code, because libFuzzer treats SIGABRT as a crash and keeps the
// input that led to it.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "drs_fuzz: %s\n", what);
  std::abort();
}

// Compares addresses, not text, so a view of an equal copy elsewhere fails. An empty view must
// still point into the input or just past its last byte; one with a null pointer fails when the
// input has bytes.
void inside(std::string_view view) {
  const char* begin = g_input.data();
  const char* end = begin + g_input.size();
  // The two pointer tests come first so that end - view.data() cannot be negative when it is cast
  // to an unsigned size. With a 10-byte input, a view at offset 8 of size 3 fails, since only 2
  // bytes are left.
  if (view.data() < begin || view.data() > end ||
      view.size() > static_cast<std::size_t>(end - view.data())) {
    fail("a view lies outside the input");
  }
}
void inside(const std::optional<std::string_view>& view) {
  if (view) inside(*view);
}

// The fields must stay in order from coarse to fine, because the loop relies on it: once one is
// absent, all later ones must be too. Month set, day absent and hour set fails at the hour.
void check_time(const drs::PartialDateTime& time) {
  const std::optional<uint32_t>* fields[] = {&time.month, &time.day, &time.hour, &time.minute,
                                             &time.second};
  bool absent = false;
  for (const auto* field : fields) {
    if (absent && field->has_value()) fail("a date-time field follows an absent one");
    absent = absent || !field->has_value();
  }
}

void check_range(const std::optional<drs::FileTimeRange>& range) {
  if (!range) return;
  check_time(range->start);
  check_time(range->end);
  inside(range->suffix);
}

/// The segment class straight from the Unicode tables, one character at a
/// time, to compare with the segment scan's ASCII loop.
std::size_t reference_segment_run(std::string_view text) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (i < length) {
    // U8_NEXT moves i past the character it reads, so the start is kept to leave a non-member out
    // of the returned length.
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    const auto type = u_charType(c);
    const bool member = c == '-' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                        type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
                        type == U_OTHER_NUMBER;
    if (!member) return static_cast<std::size_t>(start);
  }
  return text.size();
}

void check_segment_runs(std::string_view text) {
  // Every start offset of the first characters, so that the ASCII loop
  // meets every kind of character at its end.
  for (std::size_t offset = 0; offset < text.size() && offset < 48; ++offset) {
    // Skips UTF-8 continuation bytes (10xxxxxx), so that each rest begins on a character boundary
    // and stays valid UTF-8.
    if ((static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) continue;
    const std::string_view rest = text.substr(offset);
    if (drs::parser::segment_run(rest) != reference_segment_run(rest)) {
      fail("segment_run differs from the Unicode tables");
    }
  }
}

// Takes a grammar as a function pointer; the grammar shortens the view it is given by reference,
// so what is left in rest after a success is the text it did not consume.
template <class Record>
void check_grammar(drs::parser::Result<Record> (*grammar)(std::string_view&)) {
  std::string_view rest = g_input;
  auto result = grammar(rest);
  if (result) {
    if (!rest.empty()) fail("a grammar succeeded without consuming the whole input");
    // Pointer and size are compared, so the path has to be the very bytes of the input and not
    // just equal text.
    if (result->path.data() != g_input.data() || result->path.size() != g_input.size()) {
      fail("the record's path is not the input");
    }
    return;
  }
  const std::string_view at = result.error().input;
  inside(at);
  // A view inside the input is a suffix exactly when both end at the same address. It may be
  // empty, or the whole input when the grammar stopped at the first byte.
  if (at.data() + at.size() != g_input.data() + g_input.size()) {
    fail("the reported remaining text is not a suffix of the input");
  }
  if (result.error().message().empty()) fail("empty message");
}

void check_cmip5(const drs::Cmip5& r) {
  for (std::string_view v : {r.path, r.activity, r.product, r.institute, r.model, r.experiment,
                             r.variable, r.mip_table}) {
    inside(v);
  }
  inside(r.version);
  check_range(r.time_range);
  if (r.geographical_info) {
    const auto& geo = *r.geographical_info;
    if (const auto* box = std::get_if<drs::BoundingBox>(&geo.area)) {
      // A box may lack its latitude or its longitude, but not both, as it would then describe no
      // area.
      if (!box->lat && !box->lon) fail("an empty bounding box");
      inside(box->lat);
      inside(box->lon);
    } else {
      // std::get throws if the area holds anything but a Region here, and the uncaught exception
      // also ends the run as a failure.
      inside(std::get<drs::Region>(geo.area).name);
    }
    inside(geo.averaging);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Comes before the UTF-8 test so that ill-formed bytes reach the quoting too. Even an empty text
  // must give the two quote characters.
  if (text::debug_quoted(text).size() < 2) fail("quoting lost its quotes");
  if (!text::is_utf8(text)) return 0;
  g_input = text;
  check_segment_runs(text);

  // A refusal by a from_ function is an ordinary outcome and is passed over; only a record that
  // was built has its fields checked.
  if (auto r = drs::Cmip5::from_cmor_path(text)) check_cmip5(*r);
  if (auto r = drs::Cmip5::from_esgf_path(text)) check_cmip5(*r);
  if (auto r = drs::Cmip6::from_path(text)) {
    for (std::string_view v :
         {r->path, r->mip_era, r->activity_id, r->institution_id, r->source_id, r->experiment_id,
          r->table_id, r->variable_id, r->grid_label, r->version}) {
      inside(v);
    }
    inside(r->member_id.subexperiment_id);
    check_range(r->time_range);
  }
  if (auto r = drs::Cmip6::from_cmip6plus_path(text)) {
    for (std::string_view v :
         {r->path, r->mip_era, r->activity_id, r->institution_id, r->source_id, r->experiment_id,
          r->table_id, r->variable_id, r->grid_label, r->version}) {
      inside(v);
    }
    if (r->mip_era != "CMIP6Plus") fail("a CMIP6Plus path of another era");
    inside(r->member_id.subexperiment_id);
    check_range(r->time_range);
  }
  // The same text is tried from both starting levels, since the start is a choice of the caller
  // and not read from the path.
  for (const auto start : {drs::cmip7::Start::DrsSpecs, drs::cmip7::Start::Activity}) {
    if (auto r = drs::Cmip7::from_path(text, start)) {
      for (std::string_view v :
           {r->path, r->activity_id, r->institution_id, r->source_id, r->experiment_id,
            r->variant_label.text, r->region, r->frequency, r->variable_id, r->branding_suffix,
            r->grid_label, r->version}) {
        inside(v);
      }
      check_range(r->time_range);
      if (r->time_range && r->time_range->suffix) fail("a CMIP7 time range with a suffix");
    }
  }
  if (auto r = drs::CordexCmip6::from_path(text)) {
    for (std::string_view v :
         {r->path, r->project_id, r->activity_id, r->domain_id, r->institution_id,
          r->driving_source_id, r->driving_experiment_id, r->source_id, r->version_realization,
          r->frequency, r->variable_id, r->version}) {
      inside(v);
    }
    inside(r->mip_era);
    check_range(r->time_range);
    if (r->time_range && r->time_range->suffix) fail("a CORDEX-CMIP6 time range with a suffix");
  }
  if (auto r = drs::Cordex::from_path(text)) {
    for (std::string_view v :
         {r->path, r->activity, r->product, r->domain, r->institution, r->driving_model,
          r->experiment, r->rcm_name, r->rcm_version, r->variable}) {
      inside(v);
    }
    inside(r->version);
    check_range(r->time_range);
    if (r->time_range && r->time_range->suffix) fail("a CORDEX time range with a suffix");
  }
  // Unlike the calls above, these also check the refusals: the place where the grammar stopped and
  // its message.
  check_grammar(drs::parser::cmip5::parse_cmor);
  check_grammar(drs::parser::cmip5::parse_esgf);
  check_grammar(drs::parser::cmip6::parse_cmip6);
  check_grammar(drs::parser::cordex::parse_cordex);
  check_grammar(drs::parser::cmip6::parse_cmip6plus);
  check_grammar(drs::parser::cmip7::parse_cmip7);
  check_grammar(drs::parser::cmip7::parse_cmip7_activity);
  check_grammar(drs::parser::cordex_cmip6::parse_cordex_cmip6);

  if (auto time = drs::PartialDateTime::from_str(text)) check_time(*time);
  (void)drs::cmip5::frequency_from_str(text);
  (void)drs::cmip5::modeling_realm_from_str(text);
  (void)drs::cordex::frequency_from_str(text);
  return 0;
}
