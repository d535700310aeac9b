// The checks of model and VAD files before the speech library reads them: any file content is
// accepted or refused with a reason, without fault, however short or odd its header.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/model_file.h"
#include "core/vad_file.h"
#include "fuzz_check.h"

namespace {

// One file per process, rewritten for every input.
const std::string& scratch() {
    static const std::string path = "/tmp/ov-fuzz-model-" + std::to_string(::getpid()) + ".bin";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(scratch().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (auto why = ov::worker::check_model_file(scratch())) OV_FUZZ_CHECK(!why->empty(), "a refusal says why");
    if (auto why = ov::worker::check_vad_file(scratch())) OV_FUZZ_CHECK(!why->empty(), "a refusal says why");
    return 0;
}
