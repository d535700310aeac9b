// This file holds the diagnostics summary and its assembly with the log extract.
#include "support/diagnostics.h"

#include <chrono>

#include "app_config.h"
#include "applog/log.h"
#include "applog/log_extract.h"
#include "hotkey/hotkey_record.h"
#include "models/catalogue.h"
#include "platform/texts/texts.h"
#include "speech/speech_status.h"
#include "state/app_state.h"

namespace ov::support {

// Collects facts about the machine, the speech engine and the settings and turns them into label
// and value rows with a log extract beside them. diagnostics_text fills a SummarySources, passes
// it to summary_rows for the wording and adds the logs. diagnostics_json reshapes the finished
// result and gathers nothing itself.
std::vector<std::pair<std::string, std::string>> summary_rows(const SummarySources& s) {
    const auto& id = config::identity();
    std::string graphics;
    // The comma goes in only after the first name, so two cards read "A, B". Without a card the
    // text stays empty and its row shows "unknown".
    for (const auto& gpu : s.system.gpus) graphics += (graphics.empty() ? "" : ", ") + gpu;
    std::string model = s.model_id.value_or("none");
    model += s.speech.using_gpu ? ", on the graphics card" : ", on the processor";
    return {
        {"App version", std::string(id.product_name) + " " + std::string(id.version)},
        {std::string(platform::texts::platform_text(platform::texts::PlatformText::os_name)), s.system.os},
        {"Graphics", graphics.empty() ? "unknown" : graphics},
        {"Memory", std::to_string(s.system.mem) + " GB"},
        {"Speech model", model},
        {"Graphics card failed this session", s.speech.gpu_failed ? "yes" : "no"},
        {"Hotkey", hotkey::hotkey_display_text(s.settings.hotkey) + " (" + s.settings.hotkey_mode + ")"},
        {"Language", s.settings.language},
        {"Cleanup", s.settings.cleanup_on ? s.settings.cleanup_provider : "off"},
    };
}

Diagnostics diagnostics_text(state::AppState& state) {
    SummarySources sources;
    sources.system = platform::sysinfo::system_info();
    sources.speech = speech::speech_info(state);
    sources.settings = state::load_settings(state);
    // Without a current model the id stays unset, which summary_rows writes as "none".
    if (auto model = models::current_model(state)) sources.model_id = model->id;
    Diagnostics out;
    out.summary = summary_rows(sources);
    out.logs = applog::diagnostics_logs(applog::app_log_dir(), std::chrono::system_clock::now(),
                                        applog::session_redaction_masks());
    return out;
}

nlohmann::ordered_json diagnostics_json(const Diagnostics& d) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    // As rows is already an array, each pair of strings is added as a two-element array, not as an
    // object member, which keeps the order and the labels apart.
    for (const auto& [label, value] : d.summary) rows.push_back({label, value});
    return {{"summary", std::move(rows)}, {"logs", d.logs}};
}

}  // namespace ov::support
