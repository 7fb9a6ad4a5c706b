// Fetching small texts from the maker's web server (the version page and the
// notices list). Failures never escape: they come back as short code texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The largest reply body HttpGet takes: a version page or a notices list is
// a few hundred bytes, and a reply that goes on and on must neither fill the
// memory nor keep the window waiting.
inline constexpr std::size_t MaxReplyBytes = 256 * 1024;

// Any thread (it blocks its caller). One GET of `url` with redirects
// not followed. Returns the body decoded as DecodeHttpBody does, "-1" for a
// reply whose status is not a success (redirects included) and "-2" for
// every other failure: no connection, a name that does not resolve, a broken
// or garbled reply, a body longer than MaxReplyBytes, a time-out, an
// unusable URL.
std::u16string HttpGet(std::u16string_view url);

// How long HttpGet waits. A server that accepts and then stalls must not
// freeze the window, so both limits are a few seconds.
struct HttpTimeouts {
    long connectMs = 4000;
    long totalMs = 8000;
};
void SetHttpTimeouts(HttpTimeouts timeouts);
HttpTimeouts GetHttpTimeouts();

// A reply body decoded by the charset parameter of its Content-Type, with
// the C library's converters (any charset they know). With no charset, or one
// they do not know, the body is UTF-8, or windows-1252 when it is not valid
// UTF-8. Bytes that do not decode become U+FFFD.
std::u16string DecodeHttpBody(std::string_view body, std::string_view contentType);

// The maker's web hosts. Each may be replaced from the environment
// (BELLWICK_MAIN_HOST, BELLWICK_UPDATE_HOST, BELLWICK_NOTICES_HOST) by a host
// name or address with an optional ":port"; anything else in the variable
// is ignored and the default kept, so the rest of each address stays fixed.
std::string MakerMainHost();    // the download page
std::string MakerUpdateHost();  // the version page
std::string MakerNoticesHost(); // the notices lists

// The page whose characters 76..80 carry the newest build number.
std::u16string VersionPageUrl();
// Where a newer version is downloaded.
std::u16string DownloadPageUrl();
// The notices list in Italian or in English.
std::u16string NoticesListUrl(bool italian);
