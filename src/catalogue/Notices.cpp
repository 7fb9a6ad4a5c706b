/*
 * Turns a notices reply into the Notice global and decides whether the panel opens. TakeNotices
 * splits the reply into lines and hands each line that starts with the code to TakeLine. TakeLine
 * parses the '|' fields into Notice. ShowNewNotice then weighs the result against LastNotice and
 * the two marker flags. NoticesFetched is set only after a whole pass, and it keeps CheckNotices
 * to one successful fetch per run.
 */
#include "catalogue/Notices.h"

#include "catalogue/FileHelpers.h"
#include "catalogue/Http.h"
#include "catalogue/Logging.h"
#include "catalogue/Options.h"
#include "catalogue/UnitLang.h"

#include <limits>
#include <optional>
#include <vector>

NOTIFICATION Notice;
bool NoticesFetched = false;

namespace {

NoticePanel* Panel = nullptr;

// A decimal 32-bit integer that blanks and a sign may precede and nothing
// may follow.
std::optional<std::int32_t> ParseNoticeNumber(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i >= text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        value = value * 10 + (text[i] - u'0');
        // One above the int32 maximum is let through so that "-2147483648" parses; without a minus
        // sign that value is turned away after the loop.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::u16string ReplaceAll(std::u16string text, std::u16string_view from, std::u16string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::u16string::npos) {
        text.replace(at, from.size(), to);
        // Skips past the replacement so it is not searched again; "a<br><br>b" becomes "a  b".
        at += to.size();
    }
    return text;
}

// Takes one matching line into Notice; false when the line is malformed.
// Fields are taken in order, so a line that breaks off leaves what it had
// already given, as the earlier fields of a longer line would.
bool TakeLine(const std::u16string& line) {
    std::vector<std::u16string> fields;
    SplitText(u'|', line, fields);
    if (fields.size() < 3) return false;
    Notice.title = fields[2];
    if (fields.size() < 4) return false;
    Notice.link = fields[3];
    if (fields.size() < 5) return false;
    const std::optional<std::int32_t> number = ParseNoticeNumber(fields[4]);
    if (!number) return false;
    // A negative number keeps its two's-complement bits, -1 becoming 4294967295; ShowNewNotice
    // casts it back to int32 before comparing.
    Notice.code = static_cast<std::uint32_t>(*number);
    if (fields.size() < 7) return false;
    std::u16string text = ReplaceAll(fields[6], u"<br>", u" ");
    if (text.find(u'#') != std::u16string::npos) {
        Notice.showallowed = false;
        text = ReplaceAll(std::move(text), u"#", u"");
    }
    if (text.find(u'\u00a3') != std::u16string::npos) {
        Notice.nowindows = true;
        text = ReplaceAll(std::move(text), u"\u00a3", u"");
    }
    Notice.text = std::move(text);
    return true;
}

} // namespace

void SetNoticePanel(NoticePanel* panel) {
    Panel = panel;
}

std::u16string NoticesPageUrl() {
    return NoticesListUrl(GetOSLanguage().substr(0, 2) == u"it");
}

void TakeNotices(std::u16string_view code, const std::u16string& reply) {
    // Only the number and the two flags are reset; title, text and link keep what an earlier pass
    // left until a matching line overwrites them.
    Notice.code = 0;
    Notice.showallowed = true;
    Notice.nowindows = false;
    Log(reply);
    std::vector<std::u16string> lines;
    SplitText(u'\n', reply, lines);
    for (const std::u16string& line : lines) {
        // Every matching line is taken in turn, so the last one decides the notice.
        if (!line.starts_with(code)) continue;
        if (!TakeLine(line)) {
            Notice.code = 0;
            return;
        }
    }
    // A failed HttpGet gives "-1" or "-2", which matches no line for the code CheckNotices passes,
    // so the number stays 0 yet the pass counts as done and CheckNotices does not try again this
    // run.
    NoticesFetched = true;
}

void FetchNotices(std::u16string_view code) {
    Log(u"notify getting data");
    TakeNotices(code, HttpGet(NoticesPageUrl()));
}

void ShowNewNotice() {
    if (static_cast<std::int32_t>(Notice.code) == LastNotice.load() || Notice.code == 0) return;
    Log(u"mostra notifiche");
    if (Notice.showallowed && !Notice.nowindows && Panel != nullptr) Panel->Open_Panel_notify();
}

void CheckNotices() {
    // Stays false after a malformed line, so a later call fetches the list again.
    if (NoticesFetched) return;
    FetchNotices(NoticeCode);
    ShowNewNotice();
}

void ResetNotices() {
    Notice = NOTIFICATION{};
    NoticesFetched = false;
}
