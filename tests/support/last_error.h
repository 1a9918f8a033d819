// The library's last error as text for assertions.
#pragma once

#include <string>

#include "velto.h"

namespace velto_test {

// "" when there is none (velto_get_error returns NULL). An empty message,
// which the library never records, reads "(empty message)" so that it cannot
// pass for no error.
inline std::string error_text() {
    const char *error = velto_get_error();
    if (error == nullptr) {
        return "";
    }
    return error[0] != '\0' ? error : "(empty message)";
}

}  // namespace velto_test
