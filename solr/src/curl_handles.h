#pragma once
// Owners of libcurl's handles: each frees its handle with the matching curl
// function when it goes, and can be moved but not copied.

#include <curl/curl.h>

#include <memory>

namespace tesmo::solr {

/// Calls `Free` on the pointer it is given.
template <auto Free>
struct CurlDeleter {
  template <class T>
  void operator()(T* handle) const noexcept {
    Free(handle);
  }
};

using CurlMulti = std::unique_ptr<CURLM, CurlDeleter<curl_multi_cleanup>>;
using CurlEasy = std::unique_ptr<CURL, CurlDeleter<curl_easy_cleanup>>;
using CurlSlist = std::unique_ptr<curl_slist, CurlDeleter<curl_slist_free_all>>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter<curl_url_cleanup>>;
/// A string that curl allocated.
using CurlText = std::unique_ptr<char, CurlDeleter<curl_free>>;

}  // namespace tesmo::solr
