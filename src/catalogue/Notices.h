// The maker's notices list: fetched once per run, the last line meant for
// this program becomes the notice, and the main window's notice panel shows
// it unless the user has dismissed that notice for good.
//
// The list is '|'-separated text lines; a line for this program starts with
// "BW2AF" and holds at least seven fields: 2 title, 3 link, 4 notice number,
// 6 text ("<br>" is a line break shown as a blank; "#" hides the notice,
// "£" keeps the panel closed; both markers are taken out of the text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct NOTIFICATION {
    std::uint32_t code = 0;   // 0: no notice to show
    bool showallowed = false; // cleared by "#"
    bool nowindows = false;   // set by "£"
    std::u16string title;
    std::u16string text;
    std::u16string link;
};

inline constexpr std::u16string_view NoticeCode = u"BW2AF";

// Interface thread only.
extern NOTIFICATION Notice;
extern bool NoticesFetched; // a pass of FetchNotices has run to its end

// What the notices need from the main window. The window implements it;
// until one is installed, a notice is fetched but shown nowhere.
class NoticePanel {
public:
    virtual ~NoticePanel() = default;
    // Interface thread: shows Notice.title and Notice.text in the panel.
    virtual void Open_Panel_notify() = 0;
};
void SetNoticePanel(NoticePanel* panel);

// The list for this system: the Italian one when the system language starts
// with "it", else the English one.
std::u16string NoticesPageUrl();

// Interface thread: fills Notice from a reply of the list (HttpGet's text).
// A matching line with fewer than seven fields or a number that is not a
// decimal integer ends the pass with Notice.code 0 and NoticesFetched still
// false.
void TakeNotices(std::u16string_view code, const std::u16string& reply);

// Interface thread (blocks while the list is fetched): TakeNotices of the
// list at NoticesPageUrl.
void FetchNotices(std::u16string_view code);

// Interface thread: opens the panel when the notice taken is new (not
// LastNotice, not 0), may be shown and may open the panel.
void ShowNewNotice();

// Interface thread. Once per run: fetch, then ShowNewNotice. (The main
// window fetches in the background and calls TakeNotices and ShowNewNotice
// itself.)
void CheckNotices();

// Notice and NoticesFetched back to their start values (tests).
void ResetNotices();
