// The hotkey link against stand-in hosts (small shell scripts speaking the host protocol): the
// replay a new host gets, events and typing notices passed on, a lost hold release turned into a
// cancel, the capture flag cleared when the host reports a capture, and the restart.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"
#include "dictation/fake_dictation.h"
#include "hotkey/hotkey_link.h"

using namespace ov;
using namespace std::chrono_literals;

namespace {

class HotkeyLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& st = hotkey::app_hotkey_state();
        for (auto a :
             {hotkey::HotkeyAction::dictate, hotkey::HotkeyAction::switch_language, hotkey::HotkeyAction::paste_last})
            st.remember(hotkey::BindingMsg{a, std::nullopt});
        st.remember(hotkey::HoldMsg{false});
        st.remember(hotkey::RecordingMsg{false});
        st.remember(hotkey::CaptureMsg{false});
    }
    void TearDown() override { link_.reset(); }

    // Starts the link with a host that runs `script` (sh), its input copied to input().
    void start(const std::string& script) {
        hotkey::LinkOptions o;
        o.exe = "/bin/sh";
        o.args = {"-c", script, "host", input().string()};
        o.forward = [this](hotkey::HostEvent e) {
            std::lock_guard lk(m_);
            events_.push_back(std::move(e));
        };
        o.on_typed = [this](std::int64_t w, std::uint8_t k) {
            std::lock_guard lk(m_);
            typed_.emplace_back(w, k);
        };
        o.wait_after_stop = 20ms;
        o.wait_after_many_stops = 20ms;
        link_ = hotkey::HotkeyLink::start(std::move(o));
    }
    std::filesystem::path input() const { return dir_ / "input"; }
    std::vector<std::string> input_lines() {
        std::ifstream in(input());
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    template <class P>
    bool wait_for(P pred) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::nanoseconds>(10s * ov::test::time_scale());
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lk(m_);
                if (pred()) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lk(m_);
        return pred();
    }

    ov::test::TempDir dir_;
    std::unique_ptr<hotkey::HotkeyLink> link_;
    std::mutex m_;
    std::vector<hotkey::HostEvent> events_;
    std::vector<std::pair<std::int64_t, std::uint8_t>> typed_;
};

}  // namespace

TEST_F(HotkeyLinkTest, ANewHostGetsTheWholeStateBeforeAnythingElse) {
    hotkey::set_hotkey_slot(hotkey::HotkeyAction::dictate, hotkey::default_dictation_hotkey());
    hotkey::send_to_host(hotkey::HoldMsg{true});
    hotkey::send_to_host(hotkey::RecordingMsg{true});
    start(R"(cat >> "$1")");
    ASSERT_TRUE(wait_for([&] { return input_lines().size() >= 4; })) << ::testing::PrintToString(input_lines());
    hotkey::send_to_host(hotkey::CaptureMsg{true});
    ASSERT_TRUE(wait_for([&] { return input_lines().size() >= 5; }));
    EXPECT_EQ(input_lines(),
              (std::vector<std::string>{
                  R"({"binding":{"action":"dictate","hotkey":{"mods":["ctrl","win"],"key":null,"keyName":null}}})",
                  R"({"hold":true})",
                  R"({"recording":true})",
                  R"({"capture":false})",
                  R"({"capture":true})",
              }));
}

TEST_F(HotkeyLinkTest, EventsAndTypingNoticesArePassedOnAndBadLinesSkipped) {
    start(
        R"(printf '{}\n\n{"typed":{"window":7,"kind":1}}\n{"event":{"Pressed":"dictate"}}\n{"event":"Esc"}\n'; cat >> "$1")");
    ASSERT_TRUE(wait_for([&] { return events_.size() == 2 && typed_.size() == 1; }));
    EXPECT_TRUE(std::holds_alternative<hotkey::host_event::Pressed>(events_[0]));
    EXPECT_TRUE(std::holds_alternative<hotkey::host_event::Esc>(events_[1]));
    EXPECT_EQ(typed_[0], std::make_pair(std::int64_t(7), std::uint8_t(1)));
}

// A host restarted during a hold recording never reports the release: the recording would run to
// its maximum length and be pasted.
TEST_F(HotkeyLinkTest, AHostThatDiesDuringAHoldRecordingCancelsIt) {
    hotkey::send_to_host(hotkey::HoldMsg{true});
    hotkey::send_to_host(hotkey::RecordingMsg{true});
    start(R"(head -n 1 > /dev/null; exit 0)");
    ASSERT_TRUE(wait_for([&] { return !events_.empty(); }));
    EXPECT_TRUE(std::holds_alternative<hotkey::host_event::Cancelled>(events_[0]));
    EXPECT_GE(link_->hosts_started(), 1);
    ASSERT_TRUE(wait_for([&] { return link_->hosts_started() >= 3; })) << "the host is started again";
}

// The host leaves capture mode by itself when it reports a capture; our copy stayed set, so the
// next host after a restart came up capturing and swallowed the user's next key combination.
TEST_F(HotkeyLinkTest, ACaptureReportClearsOurCaptureFlag) {
    hotkey::send_to_host(hotkey::CaptureMsg{true});
    start(R"(printf '{"event":{"Captured":[17,116]}}\n'; cat >> "$1")");
    ASSERT_TRUE(wait_for([&] { return events_.size() == 1; }));
    EXPECT_FALSE(hotkey::app_hotkey_state().capture.load());
}
