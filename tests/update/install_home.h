// An installed Orvanta in a temporary home: versions/<v>/orvanta stand-ins and the current link.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "update/install_dir.h"
#include "update/signing.h"

#include <algorithm>
#include <vector>

namespace ov::test {

class InstallHome {
public:
    explicit InstallHome(const std::string& running = "0.1.0") : running_(running) {
        layout_.root = dir_.path() / ".local/lib/orvanta";
        add_version(running);
        std::filesystem::create_directory_symlink("versions/" + running, layout_.current());
        ::setenv("OV_TEST_STARTED", started_file().c_str(), 1);
        ::setenv("OV_TEST_SOCKET", instance_socket().c_str(), 1);
    }
    void add_version(const std::string& v) {
        std::filesystem::create_directories(layout_.versions() / v);
        write_file(layout_.program(v), stand_in_program(v));
        ::chmod(layout_.program(v).c_str(), 0755);
    }
    const update::InstallLayout& layout() const { return layout_; }
    std::filesystem::path running_exe() const { return layout_.program(running_); }
    std::filesystem::path started_file() const { return dir_.path() / "started.txt"; }
    // Where the stand-in programs answer, as the program's single-instance socket.
    std::filesystem::path instance_socket() const { return dir_.path() / "si.sock"; }
    std::filesystem::path path() const { return dir_.path(); }

    // The version `current` names.
    std::string current() const {
        std::error_code ec;
        return std::filesystem::read_symlink(layout_.current(), ec).filename().string();
    }
    // The folders under versions/, sorted.
    std::string versions() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(layout_.versions()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string out;
        for (auto& n : names) out += (out.empty() ? "" : " ") + n;
        return out;
    }
    // Runs the program behind `current` as the user would; true when it ran and recorded itself.
    bool current_program_runs() const {
        std::error_code ec;
        std::filesystem::remove(started_file(), ec);
        const std::string cmd = "OV_TEST_SOCKET= '" + (layout_.current() / "orvanta").string() + "' check";
        if (std::system(cmd.c_str()) != 0) return false;
        return read_file(started_file()) == current() + " check\n";
    }

private:
    TempDir dir_;
    std::string running_;
    update::InstallLayout layout_;
};

}  // namespace ov::test
