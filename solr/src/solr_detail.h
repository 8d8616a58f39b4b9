#pragma once
// Helpers of the Solr client that its tests reach directly.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "solr/solr.h"

namespace tesmo::solr::detail {

/// application/x-www-form-urlencoded serialisation: "k=v&k2=v2", space as
/// "+", alphanumerics and "*-._" kept, every other byte as %XX.
std::string form_urlencoded(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

/// {"delete":{"query":"<build_query_str of the query>"}}
std::string delete_body(const QueryMap& query);

/// The character set named by a Content-Type value ("text/plain;
/// charset=ISO-8859-1" gives "ISO-8859-1"); empty when none is named.
std::string charset_of(std::string_view content_type);

/// Decodes a body in `charset` (UTF-8 when empty or unknown) into UTF-8;
/// undecodable bytes become U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view charset);

/// The start of a body for an error message: at most about 200 bytes, cut
/// at a character boundary, control characters shown as spaces, "..." when
/// cut short.
std::string body_preview(std::string_view body);

/// The text of a JSON library error without its "[json.exception.NAME] "
/// marker, which says nothing to a user.
std::string_view json_error_text(std::string_view what);

}  // namespace tesmo::solr::detail
