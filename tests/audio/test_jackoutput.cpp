// The JACK side of the audio layer that needs no server: what becomes of the
// environment's server name. (Playing into a server: tests/output.)
#include "audio/JackOutput.h"
#include "audio/bass.h"

#include <portaudio.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets JACK_DEFAULT_SERVER for one test and puts the old value back.
class ServerNameVariable {
public:
    ServerNameVariable() {
        if (const char* was = std::getenv("JACK_DEFAULT_SERVER")) saved_ = was;
    }
    ~ServerNameVariable() {
        if (saved_)
            setenv("JACK_DEFAULT_SERVER", saved_->c_str(), 1);
        else
            unsetenv("JACK_DEFAULT_SERVER");
    }
    ServerNameVariable(const ServerNameVariable&) = delete;
    ServerNameVariable& operator=(const ServerNameVariable&) = delete;

private:
    std::optional<std::string> saved_;
};

} // namespace

// A server name longer than JACK's client library takes overran a buffer
// inside it ("stack smashing detected" at 300 characters). Such a value is
// dropped with a word for the log; a name JACK takes, or none, stays as it is.
TEST(JackServerName, OneLongerThanJackTakesIsDroppedWithAWord) {
    const ServerNameVariable keep;
    const struct {
        std::size_t length;
        bool dropped;
    } cases[] = {{300, true},
                 {bw::audio::MaxJackServerName + 1, true},
                 {bw::audio::MaxJackServerName, false},
                 {12, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string name(c.length, 'x');
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        const std::string said = bw::audio::DropUnusableJackServerName();
        const char* now = std::getenv("JACK_DEFAULT_SERVER");
        if (c.dropped) {
            EXPECT_EQ(now, nullptr);
            EXPECT_NE(said.find("JACK_DEFAULT_SERVER ignored: " + std::to_string(c.length)),
                      std::string::npos)
                << said;
        } else {
            EXPECT_EQ(said, "");
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(now, name);
        }
    }
    unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_EQ(bw::audio::DropUnusableJackServerName(), "");
}

// Where nothing dropped it first (a program that did not), the layer never
// hands such a name to JACK's library: listing the JACK devices asks for the
// default server instead, and comes back.
TEST(JackServerName, TheLayerNeverHandsOnAnOverlongName) {
    const ServerNameVariable keep;
    setenv("JACK_DEFAULT_SERVER", std::string(300, 'x').c_str(), 1);
    const std::vector<std::string> devices = bw::audio::ListJackDevices();
    for (const std::string& d : devices)
        EXPECT_FALSE(d.empty());
}

// The sound card's libraries initialised ahead, while the program starts:
// PortAudio stays out of JACK meanwhile, BASS_Init waits for it, puts the
// environment back as it was and lets PortAudio go when its device does not
// need it ("No sound").
TEST(PreparedDevice, BassInitPutsTheEnvironmentBackAndLetsPortAudioGo) {
    const ServerNameVariable keep;
    const char* noJack = std::getenv("PIPEWIRE_NOJACK");
    const std::optional<std::string> savedNoJack =
        noJack ? std::optional<std::string>(noJack) : std::nullopt;
    setenv("JACK_DEFAULT_SERVER", "the-users-server", 1);
    unsetenv("PIPEWIRE_NOJACK");
    BassPrepareDevice();
    EXPECT_STRNE(std::getenv("JACK_DEFAULT_SERVER"), "the-users-server");
    EXPECT_NE(std::getenv("PIPEWIRE_NOJACK"), nullptr);
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr);
    EXPECT_STREQ(std::getenv("JACK_DEFAULT_SERVER"), "the-users-server");
    EXPECT_EQ(std::getenv("PIPEWIRE_NOJACK"), nullptr);
    EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized);
    BASS_Free();
    if (savedNoJack) setenv("PIPEWIRE_NOJACK", savedNoJack->c_str(), 1);
}
