#pragma once
// A certificate authority and a certificate for 127.0.0.1 signed by it, made once per test program
// with the openssl command: local HTTPS servers serve server.pem/server.key, and the client under
// test trusts ca.pem alone. Nothing outside the test trusts it.

#include <cstdlib>
#include <string>

#include "common/temp_dir.h"

namespace ov::test {

inline const TempDir& test_authority() {
    static TempDir dir;
    static const bool made = [] {
        const std::string cmd = "cd '" + dir.path().string() +
                                "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                                "-subj /CN=ov-test-ca >/dev/null 2>&1 && "
                                "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
                                "-subj /CN=127.0.0.1 >/dev/null 2>&1 && "
                                "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
                                "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                                "-out server.pem -days 2 -extfile ext.cnf >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }();
    if (!made) std::abort();
    return dir;
}

}  // namespace ov::test
