/*
 * Turns a parsed record into a line of name=value pairs separated by spaces. Each record overload
 * of dump sets up a Dumper with the record's path, adds the fields in a fixed order and returns
 * the collected text. Fields that are views go through text(), which checks them against the path;
 * values computed from numbers or enums go through plain(), because their characters lie
 * elsewhere. Changing a name or the order of the calls changes every expected string for that
 * record.
 */
#pragma once
// Canonical one-line text of parsed records, so a table row can state a whole
// expected result. Every view is checked to lie inside the parsed path.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "drs/cmip5.h"
#include "drs/cmip6.h"
#include "drs/cmip7.h"
#include "drs/cordex.h"
#include "drs/cordex_cmip6.h"
#include "drs/partial_date_time.h"

namespace drs::testing {

// Fields after the year are padded to two digits: year 1850 with month 1 gives "1850-01".
inline std::string dump(const PartialDateTime& time) {
  std::string out = std::to_string(time.year);
  for (const auto& field : {time.month, time.day, time.hour, time.minute, time.second}) {
    // A field set after a missing one would not be shown.
    if (!field) break;
    out += (*field < 10 ? "-0" : "-") + std::to_string(*field);
  }
  return out;
}

// Keeps only a view of the path, so the path's characters must outlive it.
class Dumper {
 public:
  explicit Dumper(std::string_view path) : path_(path) {}

  Dumper& text(const char* name, std::string_view value) {
    field(name) += std::string(value);
    // A view may end exactly where the path ends. The marker goes into the output instead of
    // stopping the test, so the comparison with the expected string fails and shows which field it
    // was.
    if (value.data() < path_.data() || value.data() + value.size() > path_.data() + path_.size()) {
      out_ += "<outside path>";
    }
    return *this;
  }
  // A missing value is written as "-", so the field keeps its place in the line.
  Dumper& text(const char* name, const std::optional<std::string_view>& value) {
    if (value) return text(name, *value);
    field(name) += "-";
    return *this;
  }
  Dumper& plain(const char* name, std::string_view value) {
    field(name) += std::string(value);
    return *this;
  }
  // "time" is written in either case, but "suffix" only when there is one. The dates are formatted
  // from numbers and so go through plain(); the suffix is a view and is checked.
  Dumper& time_range(const std::optional<FileTimeRange>& range) {
    if (!range) return plain("time", "-");
    plain("time", dump(range->start) + ".." + dump(range->end));
    if (range->suffix) text("suffix", range->suffix);
    return *this;
  }
  std::string str() const { return out_; }

 private:
  // Returns the output itself, so callers append the value directly after the "=".
  std::string& field(const char* name) {
    if (!out_.empty()) out_ += ' ';
    return out_ += std::string(name) + "=";
  }
  std::string_view path_;
  std::string out_;
};

inline std::string dump(const Cmip5& r) {
  Dumper d(r.path);
  d.text("activity", r.activity)
      .text("product", r.product)
      .text("institute", r.institute)
      .text("model", r.model)
      .text("experiment", r.experiment)
      .plain("frequency", cmip5::to_string(r.frequency))
      .plain("realm", cmip5::to_string(r.modeling_realm))
      .text("variable", r.variable)
      .plain("ensemble", r.ensemble.to_string())
      .text("table", r.mip_table)
      .text("version", r.version)
      .time_range(r.time_range);
  // Adds nothing when the information is absent, unlike the optional fields above. The area is
  // either a box, written as lat and lon, or a named region; std::get would throw if it were
  // neither.
  if (r.geographical_info) {
    const GeographicalInfo& geo = *r.geographical_info;
    if (const auto* box = std::get_if<BoundingBox>(&geo.area)) {
      d.text("lat", box->lat).text("lon", box->lon);
    } else {
      d.text("region", std::get<Region>(geo.area).name);
    }
    d.text("averaging", geo.averaging);
  }
  return d.str();
}

inline std::string dump(const Cmip6& r) {
  Dumper d(r.path);
  // str() returns a copy, so the result stays valid after the local Dumper is gone.
  return d.text("era", r.mip_era)
      .text("activity", r.activity_id)
      .text("institution", r.institution_id)
      .text("source", r.source_id)
      .text("experiment", r.experiment_id)
      .text("subexperiment", r.member_id.subexperiment_id)
      .plain("variant", r.member_id.variant_label.to_string())
      .text("table", r.table_id)
      .text("variable", r.variable_id)
      .text("grid", r.grid_label)
      .text("version", r.version)
      .time_range(r.time_range)
      .str();
}

// The frequency is an enum here, so its table word is printed rather than the spelling in the
// path.
inline std::string dump(const Cordex& r) {
  Dumper d(r.path);
  return d.text("activity", r.activity)
      .text("product", r.product)
      .text("domain", r.domain)
      .text("institution", r.institution)
      .text("driving_model", r.driving_model)
      .text("experiment", r.experiment)
      .plain("ensemble", r.ensemble.to_string())
      .text("rcm", r.rcm_name)
      .text("rcm_version", r.rcm_version)
      .plain("frequency", cordex::to_string(r.frequency))
      .text("variable", r.variable)
      .text("version", r.version)
      .time_range(r.time_range)
      .str();
}

inline std::string dump(const Cmip7& r) {
  Dumper d(r.path);
  const cmip7::VariantLabel& v = r.variant_label;
  // The variant appears twice, as the text in the path and as its decoded numbers. Realization 1,
  // initialization 2 with suffix "a", physics 3 and forcing 4 give "numbers=1,2a,3,4".
  return d.text("activity", r.activity_id)
      .text("institution", r.institution_id)
      .text("source", r.source_id)
      .text("experiment", r.experiment_id)
      .text("variant", v.text)
      .plain("numbers", std::to_string(v.realization) + "," + std::to_string(v.initialization) +
                            (v.initialization_suffix ? std::string(1, *v.initialization_suffix)
                                                     : std::string()) +
                            "," + std::to_string(v.physics) + "," + std::to_string(v.forcing))
      .text("region", r.region)
      .text("frequency", r.frequency)
      .text("variable", r.variable_id)
      .text("branding", r.branding_suffix)
      .text("grid", r.grid_label)
      .text("version", r.version)
      .time_range(r.time_range)
      .str();
}

// The frequency is a view in this record, so it is checked against the path and printed as written
// there.
inline std::string dump(const CordexCmip6& r) {
  Dumper d(r.path);
  return d.text("project", r.project_id)
      .text("era", r.mip_era)
      .text("activity", r.activity_id)
      .text("domain", r.domain_id)
      .text("institution", r.institution_id)
      .text("driving_source", r.driving_source_id)
      .text("driving_experiment", r.driving_experiment_id)
      .plain("driving_variant", r.driving_variant_label.to_string())
      .text("source", r.source_id)
      .text("version_realization", r.version_realization)
      .text("frequency", r.frequency)
      .text("variable", r.variable_id)
      .text("version", r.version)
      .time_range(r.time_range)
      .str();
}

}  // namespace drs::testing
