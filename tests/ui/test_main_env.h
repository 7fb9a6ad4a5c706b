// What the main-window tests share: the windows' test environment (its own
// home folder, scripted modal boxes), a version page served from 127.0.0.1,
// the offline audio device, a few small style files in a bank of their own,
// and a main window built over all of that with a hand-stepped tick counter.
#pragma once

#include "audio/SmfWriter.h"
#include "audio/bass.h"
#include "audio/offline.h"
#include "catalogue/Http.h"
#include "catalogue/StyleDef.h"
#include "catalogue/Utf.h"
#include "catalogue/test_http_server.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"
#include "ui/MainW.h"
#include "ui/test_windows_env.h"

#include <QCoreApplication>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

namespace mainrig {

constexpr int Rate = 44100;
constexpr int Ppqn = 96;
constexpr int Bank = 15; // no built-in style lives here

enum Slot { OneBar, TwoBar, ThreeFour, TwelveEight, Metro, SlotCount };

struct Fixture {
    const char16_t* name;
    const char16_t* file;
    const char16_t* timeSig;
    int markNum, markDen; // the file's time-signature mark
    int beats;            // one pass
    bool isMetro;
};

inline const Fixture Fixtures[SlotCount] = {
    {u"Main One", u"zz_main_onebar.mid", u"4/4", 4, 4, 4, false},
    {u"Main Two", u"zz_main_twobar.mid", u"4/4", 8, 4, 8, false},
    {u"Main Three", u"zz_main_three.mid", u"3/4", 3, 4, 3, false},
    {u"Main Twelve", u"zz_main_twelve.mid", u"12/8", 12, 8, 12, false},
    {u"Main Metro", u"zz_main_metro.mid", u"4/4", 4, 4, 4, true},
};

// Test programs may run side by side (ctest -j): each writes its own files.
inline std::u16string FileName(const Fixture& f) {
    return FromUtf8(std::to_string(::getpid()) + "_") + f.file;
}
inline std::string StylePath(const Fixture& f) {
    return ToUtf8(StyleFilePath(FileName(f)));
}

// Every channel but the drum channel plays a note on every beat.
inline void WriteStyle(const Fixture& f) {
    SmfWriter smf(Ppqn);
    smf.TimeSignature(0, f.markNum, f.markDen);
    smf.Tempo(0, 120);
    for (int beat = 0; beat < f.beats; ++beat)
        for (int channel = 0; channel < 16; ++channel)
            if (channel != 9)
                smf.Note(static_cast<std::uint32_t>(beat * Ppqn + 4), Ppqn / 4, channel,
                         60 + channel, 100);
    smf.EndOfTrack(static_cast<std::uint32_t>(f.beats * Ppqn));
    std::filesystem::create_directories(std::filesystem::path(StylePath(f)).parent_path());
    smf.Save(StylePath(f));
}

inline void FillCells() {
    for (int s = 0; s < SlotCount; ++s) {
        const Fixture& f = Fixtures[s];
        StyleDef& d = StyleDefs[Bank][s];
        WriteCell(d.Name, f.name);
        WriteCell(d.time_sig, f.timeSig);
        WriteCell(d.filename, FileName(f));
        d.bank = Bank;
        d.loc = static_cast<std::uint8_t>(s);
        d.tempo = 100 + static_cast<std::uint32_t>(s);
        d.ppqn = Ppqn;
        d.isMetro = f.isMetro;
    }
}

// A version page: 75 characters of page, then the five the check reads.
inline std::string VersionPage(const std::string& field) {
    return std::string(75, '.') + field + "\n</html>";
}

} // namespace mainrig

class MainWindowTest : public WindowsEnv {
protected:
    void SetUp() override {
        WindowsEnv::SetUp();
        for (const auto& f : mainrig::Fixtures)
            mainrig::WriteStyle(f);
        server_ = std::make_unique<TestHttpServer>([this](const std::string& path) {
            std::unique_lock lock(replyMutex_);
            if (path == "/qrvers_new.php") released_.wait(lock, [this] { return !hold_; });
            return TestHttpServer::Reply{
                path == "/qrvers_new.php" ? reply_ : TestHttpServer::Status("404 Not Found")};
        });
        SetReply(TestHttpServer::Ok(mainrig::VersionPage("01102")));
        oldHost_ = std::getenv("BELLWICK_UPDATE_HOST")
                       ? std::optional<std::string>(std::getenv("BELLWICK_UPDATE_HOST"))
                       : std::nullopt;
        setenv("BELLWICK_UPDATE_HOST", server_->host().c_str(), 1);
        // The offline device is up before the window starts the audio, so
        // its own device start finds the layer ready and nothing needs a card.
        BASS_Free();
        ASSERT_TRUE(BassOfflineInit(mainrig::Rate));
        ConfirmExit = false;
        NoticesStarted = false;
        form = std::make_unique<TFormMain>();
        FinishVersionCheck();
        mainrig::FillCells();
        form->TickCount = [this] { return now; };
        form->OpenLink = [this](const std::u16string& url) { opened.push_back(url); };
        form->show();
        responder->messages.clear(); // the welcome of a first start
        // The window's own timers would fire between steps; the tests step them.
        for (QTimer* t : {form->Timer1, form->TimerLed, form->TimerCtrls, form->TimerInit})
            t->stop();
    }

    void TearDown() override {
        HoldVersionPage(false);
        form.reset();
        for (const auto& f : mainrig::Fixtures)
            std::filesystem::remove(mainrig::StylePath(f));
        BASS_Free();
        if (oldHost_)
            setenv("BELLWICK_UPDATE_HOST", oldHost_->c_str(), 1);
        else
            unsetenv("BELLWICK_UPDATE_HOST");
        server_.reset();
        WindowsEnv::TearDown();
    }

    void SetReply(std::string bytes) {
        std::lock_guard lock(replyMutex_);
        reply_ = std::move(bytes);
    }
    // The server keeps the version page back until released.
    void HoldVersionPage(bool hold) {
        {
            std::lock_guard lock(replyMutex_);
            hold_ = hold;
        }
        released_.notify_all();
    }
    // The version page is fetched in the background: waits until the window
    // has acted on it.
    void FinishVersionCheck() {
        for (int i = 0; i < 2500 && form->VersionCheckPending; ++i) {
            QCoreApplication::processEvents();
            usleep(2000);
        }
        ASSERT_FALSE(form->VersionCheckPending);
    }
    // So is the notices list: waits until the window has taken it.
    void FinishNoticesFetch() {
        for (int i = 0; i < 2500 && form->TimerNoticesReply->isActive(); ++i) {
            QCoreApplication::processEvents();
            usleep(2000);
        }
        ASSERT_FALSE(form->TimerNoticesReply->isActive());
    }
    std::string ServerHost() const { return server_->host(); }

    void Select(mainrig::Slot slot) { ASSERT_TRUE(SelectStyle(mainrig::Bank, slot)); }
    bool Playing() const { return BASS_ChannelIsActive(MidiStream) == BASS_ACTIVE_PLAYING; }
    void Render(double seconds) {
        const auto frames = static_cast<long>(seconds * mainrig::Rate);
        for (long done = 0; done < frames; done += 441)
            BassOfflineRender(441, nullptr);
    }
    // One 100 ms tick of the window, with the tick counter moved on by 100 ms.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            now += 100;
            form->TimerCtrlsTimer();
        }
    }

    std::unique_ptr<TFormMain> form;
    std::uint32_t now = 1'000'000;
    std::vector<std::u16string> opened;

private:
    std::unique_ptr<TestHttpServer> server_;
    std::mutex replyMutex_;
    std::condition_variable released_;
    bool hold_ = false;
    std::string reply_;
    std::optional<std::string> oldHost_;
};
