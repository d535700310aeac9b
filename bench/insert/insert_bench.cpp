// Time from insert_text to a GTK text field holding the text, beside a minimal reference in the
// same run: a plain clipboard owner with the text and an XTest Ctrl+V. The user's clipboard belongs
// to another program, as usual; a line with an empty clipboard shows what saving it costs. Both paste into the same
// field; the field's own report of its text stops the clock. Prints median and p95 of each and
// the ratio. Run inside a desktop session: bench/insert/run.sh.

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "insert/inserter.h"
#include "insert/typing_notice.h"
#include "insert/x11_clients.h"
#include "platform/insertion/insertion.h"
#include "../common/report.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 40;
    auto opened = ov::platform::insertion::open_desktop();
    if (!opened) {
        std::fprintf(stderr, "no desktop: %s\n", opened.error().text().c_str());
        return 1;
    }
    auto desktop = std::move(*opened);
    ov::insert::InserterConfig config;
    config.own_process_id = static_cast<std::uint32_t>(getpid());
    ov::insert::Inserter inserter(*desktop, config);
    ov::test::TestDisplay display;
    ov::test::TextField field;
    if (!display.wait_active(field.window())) {
        std::fprintf(stderr, "the text field did not come to the front\n");
        return 1;
    }
    const std::string text = "dictated words ";  // ends in a space: no space is put in front of the next
    const KeyCode ctrl = XKeysymToKeycode(display.dpy(), XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display.dpy(), XK_v);
    std::size_t length = 0;
    std::vector<double> ours, reference, calls, empty;
    for (int i = 0; i < runs; ++i) {
        {
            // The user's clipboard is another program's, as it usually is.
            ov::test::TestOwner user({{"UTF8_STRING", "the user's clipboard"}, {"text/html", "<i>user</i>"}});
            (void)ov::test::fetch_selection("TARGETS");  // an owner that is up and idle, as a real one
            // As in a dictation: the target is described when the recording stops, the text comes
            // after the transcription (not timed here).
            auto target = inserter.describe_foreground();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ov::insert::note_typing(0, 0);
            const auto start = Clock::now();
            auto result = inserter.insert_text(text, target);
            calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            length += text.size();
            if (!result.outcome.inserted || !field.wait_for_length(length, 10)) {
                std::fprintf(stderr, "insert_text did not reach the field (%s)\n", result.outcome.reason.c_str());
                return 1;
            }
            ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            result.restore.run();
        }
        {
            // The same with nothing on the clipboard: what saving another owner's data costs.
            ov::test::TestOwner user(std::map<std::string, std::string>{{"UTF8_STRING", "x"}});
            user.release();
            auto target = inserter.describe_foreground();
            ov::insert::note_typing(0, 0);
            const auto start = Clock::now();
            auto result = inserter.insert_text(text, target);
            length += text.size();
            if (!result.outcome.inserted || !field.wait_for_length(length, 10)) {
                std::fprintf(stderr, "insert_text did not reach the field (%s)\n", result.outcome.reason.c_str());
                return 1;
            }
            empty.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            result.restore.run();
        }
        {
            ov::test::TestOwner owner({{"UTF8_STRING", text}});
            (void)ov::test::fetch_selection("TARGETS");
            const auto start = Clock::now();
            XTestFakeKeyEvent(display.dpy(), ctrl, True, CurrentTime);
            XTestFakeKeyEvent(display.dpy(), v, True, CurrentTime);
            XTestFakeKeyEvent(display.dpy(), v, False, CurrentTime);
            XTestFakeKeyEvent(display.dpy(), ctrl, False, CurrentTime);
            XFlush(display.dpy());
            length += text.size();
            if (!field.wait_for_length(length, 10)) {
                std::fprintf(stderr, "the reference paste did not reach the field\n");
                return 1;
            }
            reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    const double om = percentile(ours, 0.5), o95 = percentile(ours, 0.95);
    const double rm = percentile(reference, 0.5), r95 = percentile(reference, 0.95);
    std::printf("insert_text into a GTK field, %d runs\n", runs);
    std::printf("  insert_text (save, own, paste)   median %7.2f ms   p95 %7.2f ms\n", om, o95);
    std::printf("  of which insert_text returned    median %7.2f ms   p95 %7.2f ms\n", percentile(calls, 0.5),
                percentile(calls, 0.95));
    std::printf("  insert_text, clipboard empty     median %7.2f ms   p95 %7.2f ms\n", percentile(empty, 0.5),
                percentile(empty, 0.95));
    std::printf("  reference (own, XTest Ctrl+V)    median %7.2f ms   p95 %7.2f ms\n", rm, r95);
    std::printf("  ratio                            median %7.2fx     p95 %7.2fx   (goal <= 1.20x)\n", om / rm,
                o95 / r95);
    ov::bench::report("insert_text into a GTK field, median", om, rm, "ms");
    ov::bench::report("insert_text into a GTK field, p95", o95, r95, "ms");
    return 0;
}
