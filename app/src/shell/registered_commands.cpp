#include "shell/registered_commands.h"

#include "audio/mics_command.h"
#include "commands/app_cmds.h"
#include "commands/settings.h"
#include "commands/async_runtime.h"
#include "commands/cleanup_cmds.h"
#include "commands/dictation_cmds.h"
#include "commands/dictionary_cmds.h"
#include "commands/history_cmds.h"
#include "commands/speech_cmds.h"
#include "commands/style_cmds.h"
#include "commands/support_cmds.h"
#include "commands/update_cmds.h"
#include "dictation/channel.h"
#include "platform/audio/audio_host.h"
#include "speech/speech_client.h"
#include "update/system_updates.h"

namespace ov::shell {

void register_all_commands(commands::CommandTable& table) {
    commands::register_app_commands(table);
    commands::register_settings_commands(table);
    commands::register_speech_commands(table);
    // Insert again goes to the dictation thread; before it runs the request is dropped, as a
    // closed channel drops it.
    commands::register_history_commands(table, [](const commands::Invocation&, std::string text) {
        dictation::send_to_dictation(dictation::msg::Paste{std::move(text)});
    });
    commands::register_style_commands(table);
    commands::register_cleanup_commands(table);
    commands::register_dictionary_commands(table);
    commands::register_support_commands(table);
    commands::register_update_commands(table, [] { return update::system_updates(); });
    commands::MicTestDeps mic_test;
    mic_test.audio = &platform::audio::system_audio_host();
    mic_test.transcribe = speech::transcribe_clip;
    commands::register_dictation_commands(table, std::move(mic_test));
    // The device list blocks on the audio system: a task with its work on the blocking pool.
    table.add("mics", commands::Mode::async, [](const commands::Invocation&) {
        try {
            return commands::Reply::success(commands::run_blocking([] { return audio::mics_command(); }).get());
        } catch (const std::exception& e) {
            return commands::Reply::failure(commands::failed(e.what()));
        }
    });
}

}  // namespace ov::shell
