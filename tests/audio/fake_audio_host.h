/*
 * Opening a stream here touches no hardware: the host returns a stream object and keeps a shared
 * record of it, through which a test calls the callbacks as a device would. The scripted fields
 * are read at each call, so a test sets them before the step they should affect. The host has no
 * locking of its own.
 */
#pragma once
// An audio host for tests: a scripted device list, configurations and failures, and streams
// whose callbacks the test drives itself.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_host.h"

namespace ov::test {

namespace pa = platform::audio;

class FakeAudioHost : public pa::AudioHost {
public:
    struct Stream {
        pa::InputDevice device;
        pa::DeviceConfig config;
        pa::StreamCallbacks callbacks;
        bool started = false;
        bool closed = false;
    };

    std::optional<std::vector<std::optional<std::string>>> names;  // none: enumeration fails
    std::optional<pa::InputDevice> default_device;
    pa::DeviceConfig config{48000, 2, pa::SampleFormat::f32};
    // The first two fail their calls at once, while start_error is copied into a stream when it is
    // built, so changing it later leaves existing streams as they were.
    std::optional<Error> config_error, build_error, start_error;
    // In build order, newest last; a failed build adds nothing, but a stream whose start fails
    // stays listed with started false.
    std::vector<std::shared_ptr<Stream>> streams;

    std::optional<std::vector<std::optional<std::string>>> input_device_names() override { return names; }
    std::optional<pa::InputDevice> default_input() override { return default_device; }
    Result<pa::DeviceConfig> default_config(const pa::InputDevice&) override {
        if (config_error) return *config_error;
        return config;
    }
    Result<std::unique_ptr<pa::InputStream>> build_input_stream(const pa::InputDevice& device,
                                                                const pa::DeviceConfig& cfg,
                                                                pa::StreamCallbacks callbacks) override {
        if (build_error) return *build_error;
        auto s = std::make_shared<Stream>(Stream{device, cfg, std::move(callbacks)});
        streams.push_back(s);
        return std::unique_ptr<pa::InputStream>(new FakeStream(s, start_error));
    }

private:
    class FakeStream : public pa::InputStream {
    public:
        FakeStream(std::shared_ptr<Stream> s, std::optional<Error> err) : s_(std::move(s)), err_(std::move(err)) {}
        ~FakeStream() override {
            s_->closed = true;
            // The record may outlive the stream in the host's list, so whatever the callbacks
            // captured is released here.
            s_->callbacks = {};
        }
        Result<void> start() override {
            if (err_) return *err_;
            s_->started = true;
            return {};
        }

    private:
        std::shared_ptr<Stream> s_;
        std::optional<Error> err_;
    };
};

}  // namespace ov::test
