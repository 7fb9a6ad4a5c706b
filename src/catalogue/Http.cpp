#include "catalogue/Http.h"

#include "catalogue/Utf.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

std::atomic<long> ConnectTimeoutMs{HttpTimeouts{}.connectMs};
std::atomic<long> TotalTimeoutMs{HttpTimeouts{}.totalMs};

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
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

// windows-1252 differs from ISO-8859-1 only in 0x80..0x9F.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string DecodeSingleByte(std::string_view body, bool cp1252) {
    std::u16string text;
    text.reserve(body.size());
    for (unsigned char c : body)
        text += cp1252 && c >= 0x80 && c < 0xA0 ? Cp1252High[c - 0x80] : char16_t(c);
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
    const bool latin1 = charset == "iso-8859-1" || charset == "iso8859-1" ||
                        charset == "iso_8859-1" || charset == "latin1" || charset == "l1" ||
                        charset == "us-ascii" || charset == "ascii";
    const bool cp1252 = charset == "windows-1252" || charset == "cp1252";
    if (latin1 || cp1252) return DecodeSingleByte(body, cp1252);
    // UTF-8, declared or assumed; a byte-order mark is not part of the text.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    std::u16string text = FromUtf8(body);
    // A list saved by a Windows editor is often served with no charset at
    // all: bytes that cannot be UTF-8 are read as windows-1252, so that its
    // pound sign (byte A3) stays a pound sign instead of a replacement mark.
    if (charset.empty() && ToUtf8(text) != body) return DecodeSingleByte(body, true);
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
