#include "Platform/Base/Error.h"

#include <cstring>

namespace ulvano {

Error::Error(std::string domain_, int code_, std::string message_)
    : domain(std::move(domain_)), code(code_), message(std::move(message_)) {}

Error Error::posix(int errnum) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return Error("POSIX", errnum, text);
}

}  // namespace ulvano
