#include "cleanup/warmup.h"

#include <thread>

#include "common/json_util.h"

namespace ov::cleanup {

std::optional<std::string> warmup_address(const CleanupJob& job) {
    if (job.provider != kProviderOllamaLocal || job.base_url.empty()) return std::nullopt;
    return job.base_url + "/api/generate";
}

void warm_up_ollama(const std::string& model, const std::string& address, HttpTimeouts timeouts) {
    try {
        auto client = HttpClient::create(timeouts);
        if (!client) return;
        HttpRequest req;
        req.method = "POST";
        req.url = address;
        req.headers = {{"content-type", "application/json", false}};
        ordered_json body;
        body["model"] = model;
        body["keep_alive"] = "30m";
        req.body = dump_compact(body);
        (void)client.value().send(req);
    } catch (...) {
        // Silent by design: the cleanup that follows reports an unreachable server itself.
    }
}

void start_cleanup_warmup(std::string model, std::string address) {
    try {
        std::thread([model = std::move(model), address = std::move(address)] {
            warm_up_ollama(model, address);
        }).detach();
    } catch (...) {
        // No thread: no warm-up; the cleanup itself still runs.
    }
}

}  // namespace ov::cleanup
