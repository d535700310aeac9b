// A stand-in for the speech worker, driven by the script file "<program path>.script" that a
// test writes beside it (tests start it through a symlink named like a worker build). Every input
// line is appended to "<program path>.requests".
//
// Script lines, run in order at start:
//   ready [devices JSON]     write a ready line
//   raw <text> / rawcrlf <text>   write text and LF / CR LF
//   exit <code>              exit at once
//   sleep <ms>
//   ignore-eof               at the end of input keep running until killed
//   load <action> / transcribe <action>   queue the reply to the next such request; the last
//                            queued action repeats. Actions:
//       ok <result JSON>     result reply
//       error <code> <detail>
//       nocode               error reply without "code" and "detail"
//       hang                 never answer (and read no more input)
//       die                  exit with code 3 without answering
//       wrongid              answer with another id only
//       wrongid-then-ok <result JSON>
//       after <ms> <action>  the action, that many milliseconds after the request
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

void out(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(1, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void hang_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::string rest_of(std::istringstream& in) {
    std::string r;
    std::getline(in, r);
    if (!r.empty() && r.front() == ' ') r.erase(0, 1);
    return r;
}

}  // namespace

int main(int, char** argv) {
    const std::string self = argv[0];
    std::ifstream script(self + ".script");
    std::map<std::string, std::deque<std::string>> actions;
    bool ignore_eof = false;
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "ready") {
            std::string devices = rest_of(in);
            json ready = {{"build", "fake"},
                          {"event", "ready"},
                          {"version", "0.1.0"},
                          {"devices", devices.empty() ? json::array() : json::parse(devices)}};
            out(ready.dump() + "\n");
        } else if (cmd == "raw") {
            out(rest_of(in) + "\n");
        } else if (cmd == "rawcrlf") {
            out(rest_of(in) + "\r\n");
        } else if (cmd == "exit") {
            int code = 0;
            in >> code;
            return code;
        } else if (cmd == "sleep") {
            int ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (cmd == "ignore-eof") {
            ignore_eof = true;
        } else if (cmd == "load" || cmd == "transcribe") {
            actions[cmd].push_back(rest_of(in));
        }
    }

    std::ofstream log(self + ".requests", std::ios::app);
    while (std::getline(std::cin, line)) {
        log << line << "\n";
        log.flush();
        json req = json::parse(line, nullptr, false);
        if (req.is_discarded() || !req.is_object()) continue;
        json id = req.value("id", json(nullptr));
        std::string cmd = req.value("cmd", "");
        auto& queue = actions[cmd];
        std::string action = queue.empty() ? "ok {}" : queue.front();
        if (queue.size() > 1) queue.pop_front();
        std::istringstream in(action);
        std::string verb;
        in >> verb;
        if (verb == "after") {
            int ms = 0;
            in >> ms >> verb;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        if (verb == "ok") {
            std::string result = rest_of(in);
            out(json{{"event", "result"}, {"id", id}, {"result", json::parse(result.empty() ? "{}" : result)}}.dump() +
                "\n");
        } else if (verb == "error") {
            std::string code;
            in >> code;
            out(json{{"code", code}, {"detail", rest_of(in)}, {"event", "error"}, {"id", id}}.dump() + "\n");
        } else if (verb == "nocode") {
            out(json{{"event", "error"}, {"id", id}}.dump() + "\n");
        } else if (verb == "hang") {
            hang_forever();
        } else if (verb == "die") {
            return 3;
        } else if (verb == "wrongid") {
            out(json{{"event", "result"}, {"id", "999"}, {"result", json::object()}}.dump() + "\n");
        } else if (verb == "wrongid-then-ok") {
            std::string result = rest_of(in);
            out(json{{"event", "result"}, {"id", "999"}, {"result", "stale"}}.dump() + "\n");
            out(json{{"event", "result"}, {"id", id}, {"result", json::parse(result.empty() ? "{}" : result)}}.dump() +
                "\n");
        }
    }
    if (ignore_eof) {
        std::signal(SIGTERM, SIG_IGN);
        hang_forever();
    }
    return 0;
}
