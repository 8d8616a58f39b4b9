#pragma once
// Text form shared by the ensemble member and the variant label.

#include <cstdint>
#include <string>

namespace drs {

/// "r{realization}i{initialization}p{physics}" in plain decimal. Appended
/// piece by piece: g++ 12 warns falsely (-Wrestrict) on "r" + std::string at -O3.
inline std::string rip_text(uint32_t realization, uint32_t initialization, uint32_t physics) {
  std::string out = "r";
  out += std::to_string(realization);
  out += 'i';
  out += std::to_string(initialization);
  out += 'p';
  out += std::to_string(physics);
  return out;
}

}  // namespace drs
