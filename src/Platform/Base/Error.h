#pragma once

#include <exception>
#include <string>

namespace ulvano {

// The one failure type of the system: what an operation that "may fail" throws.
// `domain` names the throwing type ("TCPSocketTransporter", ...) or "POSIX" for a
// platform error passed on unchanged (errno value and its strerror text).
class Error : public std::exception {
public:
    Error(std::string domain, int code, std::string message);

    // A platform error: domain "POSIX", the errno value, strerror's text.
    static Error posix(int errnum);

    const char* what() const noexcept override { return message.c_str(); }
    // The text shown to the user.
    const std::string& localizedDescription() const noexcept { return message; }

    bool operator==(const Error& other) const {
        return domain == other.domain && code == other.code && message == other.message;
    }

    std::string domain;
    int code = 0;
    std::string message;
};

}  // namespace ulvano
