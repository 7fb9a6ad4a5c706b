#include "catalogue/Http.h"

#include "catalogue/Utf.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <optional>

namespace {

std::atomic<long> ConnectTimeoutMs{HttpTimeouts{}.connectMs};
std::atomic<long> TotalTimeoutMs{HttpTimeouts{}.totalMs};

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Curl's write callback. Refusing the bytes (a count other than the one
// given) ends the transfer with an error.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const std::size_t n = size * count;
    if (n > MaxReplyBytes - body->size()) return 0;
    body->append(data, n);
    return n;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The charset parameter of a Content-Type value, lower case, unquoted.
std::string CharsetOf(std::string_view contentType) {
    const std::string lower = Lower(contentType);
    std::size_t at = 0;
    while ((at = lower.find("charset", at)) != std::string::npos) {
        const bool startsParameter =
            at > 0 && (lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t');
        std::size_t i = at + 7;
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t'))
            ++i;
        if (!startsParameter || i >= lower.size() || lower[i] != '=') {
            at += 7;
            continue;
        }
        ++i;
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t'))
            ++i;
        std::string value;
        if (i < lower.size() && lower[i] == '"') {
            const std::size_t close = lower.find('"', i + 1);
            value =
                lower.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        } else {
            const std::size_t end = lower.find_first_of("; \t", i);
            value = lower.substr(i, end == std::string::npos ? std::string::npos : end - i);
        }
        return value;
    }
    return {};
}

// A charset name as the C library knows them ("iso-8859-15", "windows-1250",
// "latin1"); anything else in a header from the network is not one.
bool PlausibleCharsetName(const std::string& name) {
    return !name.empty() && name.size() <= 40 &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
           });
}

// The body decoded from `charset` by the C library's iconv; nothing when it
// does not know the charset. A byte that cannot be decoded becomes U+FFFD.
std::optional<std::u16string> DecodeWithIconv(std::string_view body, const std::string& charset) {
    if (!PlausibleCharsetName(charset)) return std::nullopt;
    const iconv_t cd = iconv_open("UTF-16LE", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::u16string text;
    text.reserve(body.size());
    char* in = const_cast<char*>(body.data());
    std::size_t inLeft = body.size();
    char chunk[4096];
    auto take = [&](const char* end) {
        for (const char* p = chunk; p + 1 < end; p += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                                 static_cast<unsigned char>(p[1]) << 8));
    };
    while (inLeft > 0) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        take(out);
        if (done == static_cast<std::size_t>(-1) && error != E2BIG) {
            // An invalid or cut-off sequence: one mark for its first byte.
            text.push_back(u'\uFFFD');
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // What a charset with shift states still holds.
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    take(out);
    iconv_close(cd);
    return text;
}

bool ValidHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    const std::size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (name.empty() || name.front() == '-' || name.front() == '.') return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
    if (colon == std::string_view::npos) return true;
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    return std::all_of(port.begin(), port.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
           std::stoi(std::string(port)) <= 65535;
}

std::string HostSetting(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && ValidHost(value)) return value;
    return fallback;
}

} // namespace

void SetHttpTimeouts(HttpTimeouts timeouts) {
    ConnectTimeoutMs = timeouts.connectMs;
    TotalTimeoutMs = timeouts.totalMs;
}

HttpTimeouts GetHttpTimeouts() {
    return {ConnectTimeoutMs.load(), TotalTimeoutMs.load()};
}

std::u16string DecodeHttpBody(std::string_view body, std::string_view contentType) {
    const std::string charset = CharsetOf(contentType);
    const bool utf8 = charset == "utf-8" || charset == "utf8";
    if (!utf8 && !charset.empty())
        if (auto text = DecodeWithIconv(body, charset)) return *std::move(text);
    // UTF-8, declared or assumed; a byte-order mark is not part of the text.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    std::u16string text = FromUtf8(body);
    // A list saved by a Windows editor is often served with no charset at
    // all (or one nobody knows): bytes that cannot be UTF-8 are read as
    // windows-1252, so that its pound sign (byte A3) stays a pound sign
    // instead of a replacement mark.
    if (!utf8 && ToUtf8(text) != body)
        if (auto cp1252 = DecodeWithIconv(body, "windows-1252")) return *std::move(cp1252);
    return text;
}

std::u16string HttpGet(std::u16string_view url) {
    InitCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return u"-2";
    const std::string address = ToUtf8(url);
    std::string body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs.load());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, TotalTimeoutMs.load());
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxReplyBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(c) != CURLE_OK) return u"-2";
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return u"-1";
    const char* contentType = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType);
    return DecodeHttpBody(body, contentType != nullptr ? contentType : "");
}

// The defaults lie under a reserved domain: no real server answers there, so
// an unconfigured build quietly finds no newer version and no notices.
std::string MakerMainHost() {
    return HostSetting("BELLWICK_MAIN_HOST", "www.bellwick.example");
}
std::string MakerUpdateHost() {
    return HostSetting("BELLWICK_UPDATE_HOST", "update.bellwick.example");
}
std::string MakerNoticesHost() {
    return HostSetting("BELLWICK_NOTICES_HOST", "www.bellwick.example");
}

std::u16string VersionPageUrl() {
    return FromUtf8("http://" + MakerUpdateHost() + "/qrvers_new.php");
}

std::u16string DownloadPageUrl() {
    return FromUtf8("http://" + MakerMainHost() + "/download_new.php?area=PCBW");
}

std::u16string NoticesListUrl(bool italian) {
    return FromUtf8("http://" + MakerNoticesHost() +
                    (italian ? "/temp/tqrn_i.csv" : "/temp/tqrn_e.csv"));
}
